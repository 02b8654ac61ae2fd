/*
 * Plays a process table from a list in memory, with one mutex around every access so that the
 * tested code may use another thread. Ended processes stay in the list, only marked: List and
 * Running skip them, while IsRunning still needs them to count down their last looks.
 */
#include "support/fake_process_table.h"

namespace testing_support {

uint32_t FakeProcessTable::Add(const std::wstring& exeName, bool canEnd, int looksUntilGone) {
  std::lock_guard guard(lock_);
  const uint32_t pid = nextPid_++;
  entries_.push_back({{pid, exeName, L"C:\\Program Files\\" + exeName}, canEnd, looksUntilGone, false});
  return pid;
}

std::vector<std::wstring> FakeProcessTable::Running() const {
  std::lock_guard guard(lock_);
  std::vector<std::wstring> names;
  for (const Entry& e : entries_)
    if (!e.ended) names.push_back(e.process.exeName);
  return names;
}

std::vector<uint32_t> FakeProcessTable::Ended() const {
  std::lock_guard guard(lock_);
  return ended_;
}

int FakeProcessTable::isRunningCalls() const {
  std::lock_guard guard(lock_);
  return isRunningCalls_;
}

void FakeProcessTable::SetListFails(bool fails) {
  std::lock_guard guard(lock_);
  listFails_ = fails;
}

std::optional<std::vector<plat::RunningProcess>> FakeProcessTable::List() {
  std::lock_guard guard(lock_);
  if (listFails_) return std::nullopt;
  std::vector<plat::RunningProcess> out;
  for (const Entry& e : entries_)
    if (!e.ended) out.push_back(e.process);
  return out;
}

bool FakeProcessTable::Terminate(uint32_t pid, uint32_t) {
  std::lock_guard guard(lock_);
  for (Entry& e : entries_) {
    // A process that refuses, has already ended or is unknown falls through to false and is not
    // recorded in ended_.
    if (e.process.pid != pid || e.ended || !e.canEnd) continue;
    e.ended = true;
    ended_.push_back(pid);
    return true;
  }
  return false;
}

bool FakeProcessTable::IsRunning(uint32_t pid) {
  std::lock_guard guard(lock_);
  ++isRunningCalls_;
  for (Entry& e : entries_) {
    if (e.process.pid != pid) continue;
    if (!e.ended) return true;
    // With looksUntilGone 2, the first two looks after Terminate answer true and the third false;
    // looks before the end use up nothing.
    if (e.looksUntilGone > 0) {
      --e.looksUntilGone;
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace testing_support
