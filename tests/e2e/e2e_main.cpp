// The end-to-end tests run on a display of their own: unless they already
// do, they start again under xvfb-run (listing the tests needs no display).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUnderXvfb[] = "QUENLO_E2E_UNDER_XVFB";

bool onlyListing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  return false;
}

[[noreturn]] void runUnderXvfb(int argc, char** argv) {
  ::setenv(kUnderXvfb, "1", 1);
  // Parallel runs start their search for a free display at different numbers.
  const std::string firstDisplay = std::to_string(100 + ::getpid() % 20000);
  // xvfb-run puts its authority file in $TMPDIR without quoting the path, so
  // it gets a plain one; the tests get ours back.
  const char* ours = std::getenv("TMPDIR");
  std::vector<std::string> command{"env", "TMPDIR=/tmp", "xvfb-run", "-a", "-n", firstDisplay,
                                   "-s", "-screen 0 1280x1024x24 -nolisten tcp"};
  if (ours) command.insert(command.end(), {"env", std::string("TMPDIR=") + ours});
  for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
  std::vector<char*> pointers;
  for (auto& part : command) pointers.push_back(part.data());
  pointers.push_back(nullptr);
  ::execvp("env", pointers.data());
  std::perror("env xvfb-run");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(kUnderXvfb) && !onlyListing(argc, argv)) runUnderXvfb(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
