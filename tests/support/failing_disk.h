// A stand-in for the host's side of replacing a file (platform/atomic_file.h),
// in front of the real steps while the object lives: it fails a chosen step
// of a chosen file, as a full or broken disk does, or stops the process there
// with SIGKILL, as a crash or a power cut does. Every other step runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace testing_support {

class FailingDisk final : public plat::FileFaults {
 public:
  FailingDisk();
  ~FailingDisk() override;
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  // The step fails with `error` (ENOSPC, EIO...) for every file whose name
  // is `fileName` ("productlist.db").
  void FailAt(plat::FileStep step, const std::string& fileName, int error);
  // The process is killed at the step of that file.
  void KillAt(plat::FileStep step, const std::string& fileName);

  int Before(plat::FileStep step, const std::filesystem::path& target) override;

 private:
  struct Rule {
    plat::FileStep step;
    std::string fileName;
    int error;  // 0: kill
  };
  std::vector<Rule> rules_;
  plat::FileFaults* previous_ = nullptr;
};

// Saves the registry, forks and runs `work` in the child on the machine root
// opened afresh; the child ends with exit code 0 after it, saving nothing
// more (or is killed on the way). The child's wait status.
int RunInChild(const std::function<void()>& work);

// Every step, in order, and its name for test names.
inline constexpr plat::FileStep kAllFileSteps[] = {plat::FileStep::CreateTemp, plat::FileStep::Write,
                                                   plat::FileStep::SyncFile, plat::FileStep::Rename,
                                                   plat::FileStep::SyncFolder};
std::string FileStepName(plat::FileStep step);

}  // namespace testing_support
