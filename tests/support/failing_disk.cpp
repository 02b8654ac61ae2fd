/*
 * Puts a list of rules in front of the steps of file replacement, and runs work in a forked child
 * so that a kill ends only the child. Before is asked ahead of a step and answers 0 to let it run.
 * Objects that overlap must end in reverse order, as each puts back the one it found.
 */
#include "support/failing_disk.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "support/limited_child.h"

namespace testing_support {

FailingDisk::FailingDisk() : previous_(plat::SetFileFaults(this)) {}

FailingDisk::~FailingDisk() { plat::SetFileFaults(previous_); }

void FailingDisk::FailAt(plat::FileStep step, const std::string& fileName, int error) {
  rules_.push_back({step, fileName, error});
}

void FailingDisk::KillAt(plat::FileStep step, const std::string& fileName) { rules_.push_back({step, fileName, 0}); }

int FailingDisk::Before(plat::FileStep step, const std::filesystem::path& target) {
  // The first matching rule wins and is not used up, so a repeated step fails again.
  for (const Rule& rule : rules_) {
    if (rule.step != step || rule.fileName != target.filename().string()) continue;
    if (rule.error == 0) ::kill(::getpid(), SIGKILL);
    return rule.error;
  }
  return 0;
}

int RunInChild(const std::function<void()>& work) {
  PrepareFork();
  const pid_t child = ::fork();
  if (child == 0) {
    OpenRootInChild();
    work();
    ::_exit(0);
  }
  int status = -1;
  // Waits again when a signal interrupts it; if the fork failed, the status stays -1.
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string FileStepName(plat::FileStep step) {
  switch (step) {
    case plat::FileStep::CreateTemp: return "CreateTemp";
    case plat::FileStep::Write: return "Write";
    case plat::FileStep::SyncFile: return "SyncFile";
    case plat::FileStep::Rename: return "Rename";
    case plat::FileStep::SyncFolder: return "SyncFolder";
  }
  return "?";
}

}  // namespace testing_support
