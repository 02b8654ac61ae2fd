// Lawful: the program includes every floor.
#pragma once

#include <service/serv_core.h>

#include "platform/files.h"
