#include "support/wineserver_end.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_file.h"
#include "platform/utility_process.h"
#include "platform/wineserver.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testing_support {
namespace {

constexpr std::chrono::seconds kServerEnd{30};

// Runs `wineserver <option>` for the prefix; true when it ended in time.
bool runWineserver(const fs::path& prefix, const char* option) {
  plat::HelperLimits limits;
  limits.time = kServerEnd;
  const auto run = plat::RunProgram({"wineserver", option}, EnvironmentWith({{"WINEPREFIX", prefix.string()}}), {},
                                    limits, {});
  return run.outcome == plat::HelperOutcome::kFinished;
}

// Where Wine keeps the socket of the prefix's server: the folder named in
// its "wineserver" file under TMPDIR (else /tmp), then server-<dev>-<inode>.
// Empty when the prefix names none.
fs::path socketFolder(const fs::path& prefix) {
  std::string name = plat::ReadRegularFile(prefix / "wineserver", 256).value_or("");
  name = name.substr(0, name.find_first_of("\r\n"));
  struct stat st {};
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      ::stat(prefix.c_str(), &st) != 0)
    return {};
  const char* tmp = std::getenv("TMPDIR");
  char server[64];
  std::snprintf(server, sizeof server, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return fs::path(tmp && *tmp ? tmp : "/tmp") / name / server;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& v) {
      return std::strncmp(*e, v.first.c_str(), v.first.size()) == 0 && (*e)[v.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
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
    if (const fs::path socket = socketFolder(prefix); !socket.empty()) {
      fs::remove_all(socket, ec);
      fs::remove(socket.parent_path(), ec);  // only once no other prefix's server folder is in it
    }
  }
  fs::remove_all(prefix, ec);
}

}  // namespace testing_support
