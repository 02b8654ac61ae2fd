/*
 * Keeps numbered copies of the machine root's two registry hives on disk, and hands callers a
 * replaceable provider for that work. Begin claims a new folder, flushes the registry, copies the
 * hives and starts the text file; End appends a completion line to it and Remove deletes the
 * folder. The number Begin returns is what ties the calls together, since the hive provider holds
 * no state and finds the point again by its folder name. The lock guards the installed provider
 * pointer, not the work on the points.
 */
#include "platform/restore_point.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/host_file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::mutex providerLock;
std::shared_ptr<RestorePoints> installed;

constexpr char kPointsFolder[] = "restore-points";
constexpr char kPointFile[] = "point.txt";

fs::path pointsFolder() { return Root().path() / kPointsFolder; }

fs::path pointFolder(int64_t sequence) { return pointsFolder() / std::to_string(sequence); }

std::string utcText(int64_t t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  gmtime_r(&tt, &tm);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// The next free number: one above the highest point there is.
int64_t nextSequence() {
  // With entries "1", "3" and "notes" the result is 4: gaps are not filled. A missing or empty
  // folder gives 1.
  int64_t highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(pointsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Eighteen digits fit in an int64_t, so the length limit keeps std::stoll from throwing.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 18) continue;
    highest = std::max<int64_t>(highest, std::stoll(name));
  }
  return highest + 1;
}

bool copyFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The source must itself be a regular file, not a link to one, and copy_file without options
  // fails when the target exists.
  return fs::is_regular_file(fs::symlink_status(from, ec)) && fs::copy_file(from, to, ec) && !ec;
}

bool appendLine(const fs::path& file, const std::string& line) {
  const Descriptor out(OpenRegularFileForWriting(file, O_CREAT | O_APPEND));
  return out.get() >= 0 && WriteAll(out.get(), line + "\r\n");
}

// The point's folder when it is a real folder inside the root.
bool isPoint(int64_t sequence) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link named like a point is refused by End and
  // Remove.
  const fs::path folder = pointFolder(sequence);
  return sequence > 0 && fs::is_directory(fs::symlink_status(folder, ec)) && Root().Contains(folder);
}

}  // namespace

std::optional<int64_t> HiveCopyRestorePoints::Begin(std::wstring_view description) {
  std::error_code ec;
  const fs::path points = pointsFolder();
  fs::create_directory(points, ec);
  if (!fs::is_directory(fs::symlink_status(points, ec)) || !Root().Contains(points)) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int64_t sequence = nextSequence();
    const fs::path folder = pointFolder(sequence);
    // mkdir is what claims the number: if another caller takes it after the scan, EEXIST leads to
    // a fresh scan. Other errors give up at once.
    if (::mkdir(folder.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    Root().registry().Flush();  // the copies hold every change made so far
    const bool made = copyFile(Root().path() / "system.reg", folder / "system.reg") &&
                      copyFile(Root().path() / "user.reg", folder / "user.reg") &&
                      appendLine(folder / kPointFile, "Description=" + toUtf8(description)) &&
                      appendLine(folder / kPointFile, "Begun=" + utcText(CurrentClock().Now()));
    if (made) return sequence;
    // A partial point must not stay, since its folder would pass isPoint.
    fs::remove_all(folder, ec);
    return std::nullopt;
  }
  return std::nullopt;
}

bool HiveCopyRestorePoints::End(int64_t sequence) {
  return isPoint(sequence) && appendLine(pointFolder(sequence) / kPointFile, "Completed=" + utcText(CurrentClock().Now()));
}

bool HiveCopyRestorePoints::Remove(int64_t sequence) {
  if (!isPoint(sequence)) return false;
  std::error_code ec;
  fs::remove_all(pointFolder(sequence), ec);
  return !ec;
}

RestorePoints& CurrentRestorePoints() {
  std::lock_guard guard(providerLock);
  // Built on first use, and again after a null provider was set. The reference relies on the
  // provider staying installed.
  if (!installed) installed = std::make_shared<HiveCopyRestorePoints>();
  return *installed;
}

void SetRestorePoints(std::shared_ptr<RestorePoints> provider) {
  std::lock_guard guard(providerLock);
  installed = std::move(provider);
}

}  // namespace plat
