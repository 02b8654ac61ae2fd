// The cleaner reaching into the program.
#include "main/application.h"
