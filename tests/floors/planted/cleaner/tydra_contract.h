// Lawful: the cleaner includes the platform layer below it, and a system header.
#pragma once

#include <vector>

#include "platform/files.h"
