// The main of every test program: nothing a test starts may touch ~/.wine,
// the user's data folder (its trash above all), the user's display (its
// clipboard) or reach a host other than loopback, whether the program runs
// under CTest or by hand. A test that needs a display starts its own.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("WINEPREFIX", QUENLO_STRAY_ROOT, 1);
  setenv("QUENLO_LOOPBACK_ONLY", "1", 1);
  setenv("XDG_DATA_HOME", QUENLO_STRAY_ROOT "-data", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
