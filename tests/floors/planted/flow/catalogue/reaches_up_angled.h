// The catalogue naming the service in angle brackets.
#pragma once

#include <service/serv_core.h>
