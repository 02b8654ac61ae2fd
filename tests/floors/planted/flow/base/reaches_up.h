// A basic that reaches up into the service: the floor check must catch it.
#pragma once

#include "service/serv_core.h"
