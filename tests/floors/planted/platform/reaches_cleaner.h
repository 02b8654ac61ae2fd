// The platform layer reaching into the cleaner, with spaces after the hash.
#pragma once

#  include   "cleaner/tydra_contract.h"
