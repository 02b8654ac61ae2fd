// The platform layer reaching into the tests, which lie outside every floor.
#include "tests/support/temp_root.h"
