/*
 * Maps a Windows path to the resolved host path of an existing regular file.
 */
#include "platform/database_file.h"

#include <filesystem>

#include "platform/machine_root.h"

namespace fs = std::filesystem;

namespace plat {

std::optional<std::string> DatabaseHostPath(std::wstring_view windowsPath) {
  const auto host = Root().WritablePath(windowsPath);
  if (!host) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(*host, ec);
  // Containment is tested on the resolved path, so a link leading outside the root is refused.
  if (ec || !fs::is_regular_file(real, ec) || !Root().Contains(real)) return std::nullopt;
  return real.string();
}

}  // namespace plat
