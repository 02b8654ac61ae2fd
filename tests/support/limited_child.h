// Runs a check in a child process that has a time limit and a memory limit,
// so a read that would hang or grow without end ends that child instead of
// the test run (and the test fails).
#pragma once

#include <functional>

namespace testing_support {

// Expects `check` to return true in a child (a gtest death test, forked from
// the test as it stands) that is killed after `seconds` and cannot use more
// than `memoryMiB` of address space (no memory limit in a sanitizer build,
// whose runtime reserves more than that at start). The child opens the
// machine root afresh unless told to keep the parent's (only for a check
// that never touches the registry: the parent's saver thread may have held
// its lock at the fork).
enum class ChildRoot { Fresh, Parents };
void ExpectInLimitedChild(const std::function<bool()>& check, unsigned seconds, unsigned long memoryMiB,
                          ChildRoot root = ChildRoot::Fresh);

// For a test that forks: saves the registry, so that the child starts from
// what the parent has and the parent's saver thread sits idle at the fork.
void PrepareFork();
// In the child after the fork: opens the machine root afresh, as a process
// of its own would. The parent's registry, whose saver thread did not come
// along (it may have held the registry's lock at the fork), is left alone
// and never destroyed.
void OpenRootInChild();

}  // namespace testing_support
