// Restart as administrator: the running instance starts the new one, hands
// over when it knocks, and ends; the new one is not refused.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class RestartTest : public E2eTest {
 protected:
  // The process that holds the single-instance lock.
  int LockHolder() const {
    std::ifstream lock(root_.path() / "Kiv2SingleInstanceSemaphore.lock");
    int pid = -1;
    lock >> pid;
    return pid;
  }
};

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(RestartTest, RestartAsAdminHandsOverToTheNewInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a process that already has full rights restarts without asking";
  Program& first = Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  page().Evaluate("kiv.OnCmdInvoked('restartAsAdmin')");
  const auto code = first.WaitForExit(kStartTimeout);
  ASSERT_TRUE(code.has_value()) << "the first instance did not hand over";
  EXPECT_EQ(*code, 0);

  ASSERT_TRUE(WaitFor([&] { return countOf(Log(), "UI is ready") == 2; }, kStartTimeout));
  const int second = LockHolder();
  ASSERT_TRUE(ProcessExists(second));
  EXPECT_NE(second, first.pid());
  ::kill(second, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !ProcessExists(second); }, kExitTimeout));
}

}  // namespace
}  // namespace e2e
