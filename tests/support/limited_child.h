// Runs a check in a child process that has a time limit and a memory limit,
// so a read that would hang or grow without end ends that child instead of
// the test run (and the test fails).
#pragma once

#include <functional>

namespace testing_support {

// Expects `check` to return true in a child (a gtest death test, forked from
// the test as it stands) that is killed after `seconds` and cannot use more
// than `memoryMiB` of address space (no memory limit in a sanitizer build,
// whose runtime reserves more than that at start).
void ExpectInLimitedChild(const std::function<bool()>& check, unsigned seconds, unsigned long memoryMiB);

}  // namespace testing_support
