// The main of every test program: nothing a test starts may touch ~/.wine or
// reach a host other than loopback, whether the program runs under CTest or
// by hand.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("WINEPREFIX", QUENLO_STRAY_ROOT, 1);
  setenv("QUENLO_LOOPBACK_ONLY", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
