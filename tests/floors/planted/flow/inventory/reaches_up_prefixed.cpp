// The inventory naming the service from the root of the tree.
#include "flow/service/serv_core.h"
