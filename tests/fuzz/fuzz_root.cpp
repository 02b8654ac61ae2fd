// Installs a machine root in a temporary folder before the first input, so
// that no target ever opens the default root in the home folder. The folder
// is removed at exit.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine_root.h"

namespace {

std::filesystem::path& RootFolder() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  RootFolder() = pattern;
  plat::SetRoot(std::make_shared<plat::MachineRoot>(RootFolder()));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(RootFolder(), ec);
  });
  return 0;
}
