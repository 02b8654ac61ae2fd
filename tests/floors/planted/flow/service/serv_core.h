// Lawful: the service includes the floors below it, in every form.
#pragma once

#include <base/reaches_up.h>

#include "../base/reaches_up_relative.h"
#include "cleaner/tydra_contract.h"
#include "flow/catalogue/reaches_up_angled.h"
