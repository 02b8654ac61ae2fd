// Kestrane.Vistal.Main: the Quenlo program.
#include "application.h"

int main(int argc, char** argv) { return shell::RunApplication(argc, argv); }
