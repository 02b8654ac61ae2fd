#include "support/limited_child.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "platform/machine_root.h"
#include "platform/registry.h"

namespace testing_support {
namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENLO_TSAN 1  // clang
#endif
#if __has_feature(address_sanitizer)
#define QUENLO_ASAN 1  // clang
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUENLO_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUENLO_ASAN 1
#endif

#if defined(QUENLO_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(QUENLO_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The sanitizers map terabytes of shadow memory, which no address-space limit
// leaves room for: their builds check the time bound alone (the normal build
// checks both).
constexpr bool kAddressSpaceCanBeLimited = !kThreadSanitizer && !kAddressSanitizer;
// ThreadSanitizer cannot follow threads started in a child forked from a
// process with threads (the registry's saver is one): its build runs the
// check in the test's own process, bounded by the test's time-out.
constexpr bool kCanFork = !kThreadSanitizer;

[[noreturn]] void RunLimited(const std::function<bool()>& check, unsigned seconds, unsigned long memoryMiB,
                             ChildRoot root) {
  if (root == ChildRoot::Fresh) OpenRootInChild();
  rlimit memory{};
  memory.rlim_cur = memory.rlim_max = static_cast<rlim_t>(memoryMiB) << 20;
  if (kAddressSpaceCanBeLimited) setrlimit(RLIMIT_AS, &memory);
  alarm(seconds);
  _exit(check() ? 0 : 1);
}

}  // namespace

void ExpectInLimitedChild(const std::function<bool()>& check, unsigned seconds, unsigned long memoryMiB,
                          ChildRoot root) {
  // The child is forked from the test as it stands (no re-run of the test, so
  // it makes no temporary folders of its own that an exit would leave behind).
  if (!kCanFork) {
    EXPECT_TRUE(check());
    return;
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  PrepareFork();
  EXPECT_EXIT(RunLimited(check, seconds, memoryMiB, root), ::testing::ExitedWithCode(0), "");
}

void PrepareFork() { plat::Root().registry().Flush(); }

void OpenRootInChild() {
  new std::shared_ptr<plat::MachineRoot>(plat::SetRoot(std::make_shared<plat::MachineRoot>(plat::Root().path())));
}

}  // namespace testing_support
