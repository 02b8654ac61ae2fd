// Lawful: the platform layer includes only itself.
#pragma once

#include "files.h"
