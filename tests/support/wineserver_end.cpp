#include "support/wineserver_end.h"

#include <chrono>

#include "platform/utility_process.h"
#include "platform/wineserver.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

constexpr std::chrono::seconds kServerEnd{30};

// Runs `wineserver <option>` for the prefix; true when it ended in time.
bool runWineserver(const fs::path& prefix, const char* option) {
  plat::HelperLimits limits;
  limits.time = kServerEnd;
  const auto run = plat::RunProgram({"wineserver", option}, WineEnvironmentWith({{"WINEPREFIX", prefix.string()}}), {},
                                    limits, {});
  return run.outcome == plat::HelperOutcome::kFinished;
}

}  // namespace

std::vector<std::string> WineEnvironmentWith(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return plat::WineEnvironmentWith(entries);
}

bool EndWineserver(const fs::path& prefix) {
  if (!plat::WineserverServes(prefix)) return true;
  runWineserver(prefix, "-k");
  runWineserver(prefix, "-w");
  return !plat::WineserverServes(prefix);
}

void RemoveWinePrefixFolder(const fs::path& prefix) {
  std::error_code ec;
  if (EndWineserver(prefix)) {
    // The server folder under the root of the prefix's own, and that root
    // once no other prefix's server folder is in it.
    for (const plat::WineserverFolder& socket : plat::WineserverFolders(prefix)) {
      if (!socket.rootOfItsOwn) continue;
      fs::remove_all(socket.path, ec);
      fs::remove(socket.path.parent_path(), ec);
    }
  }
  fs::remove_all(prefix, ec);
}

}  // namespace testing_support
