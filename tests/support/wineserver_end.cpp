#include "support/wineserver_end.h"

#include <chrono>

#include "platform/utility_process.h"
#include "platform/wineserver.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

constexpr std::chrono::seconds kServerEnd{30};

// Runs `wineserver <option>` with the environment; true when it ended in
// time.
bool runWineserver(const std::vector<std::string>& environment, const char* option) {
  plat::HelperLimits limits;
  limits.time = kServerEnd;
  const auto run = plat::RunProgram({"wineserver", option}, environment, {}, limits, {});
  return run.outcome == plat::HelperOutcome::kFinished;
}

}  // namespace

std::vector<std::string> WineEnvironmentWith(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return plat::WineEnvironmentWith(entries);
}

std::string WineLocaleAssignments() {
  std::string out;
  for (const std::string& entry : plat::WineEnvironmentWith({})) {
    if (entry.rfind("LC_ALL=", 0) != 0 && entry.rfind("LC_CTYPE=", 0) != 0) continue;
    const size_t equals = entry.find('=');
    out += entry.substr(0, equals + 1) + "'" + entry.substr(equals + 1) + "' ";
  }
  return out;
}

bool EndWineserver(const fs::path& prefix) {
  if (!plat::WineserverServes(prefix)) return true;
  const std::vector<std::string> environment = plat::WineEnvironment(prefix);  // it reaches the server that serves
  runWineserver(environment, "-k");
  runWineserver(environment, "-w");
  return !plat::WineserverServes(prefix);
}

void RemoveWinePrefixFolder(const fs::path& prefix) {
  std::error_code ec;
  std::vector<plat::WineserverFolder> sockets = plat::WineserverFolders(prefix);
  if (const auto serving = plat::ServingWineserver(prefix)) sockets.push_back(*serving);  // under another TMPDIR
  if (EndWineserver(prefix)) {
    // The server folder under a root of the prefix's own, and that root
    // once no other prefix's server folder is in it.
    for (const plat::WineserverFolder& socket : sockets) {
      if (socket.tmpDir.empty()) continue;
      fs::remove_all(socket.path, ec);
      fs::remove(socket.path.parent_path(), ec);
    }
  }
  fs::remove_all(prefix, ec);
}

}  // namespace testing_support
