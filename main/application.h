// The program's start-up, its main loop and its orderly end.
#pragma once

namespace shell {

// Runs the program; returns its exit code (0 for every end the program
// chooses, a second start included).
int RunApplication(int argc, char** argv);

}  // namespace shell
