// A basic that climbs to the service through its parent folder.
#pragma once

#include "../service/serv_core.h"
