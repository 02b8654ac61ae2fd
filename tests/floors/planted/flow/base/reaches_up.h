// A basic that reaches up into the service by the service's own folder name
// (flow/ is an include folder): the floor check must catch it.
#pragma once

#include "service/serv_core.h"
