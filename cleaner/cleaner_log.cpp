/*
 * Appends numbered lines to one open file through a memory buffer. Write opens the files on its
 * first call, then WriteRaw encodes the line into pending_ and WritePending passes it on, at once
 * or when a hold ends. The private helpers expect lock_ to be held already; only FirstCall takes
 * it itself. WriteLog and HeldLog reach the log through one atomic pointer and do nothing while it
 * is null.
 */
#include "cleaner/cleaner_log.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

#include "cleaner/system_helpers.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/text.h"

namespace tydra {
namespace {

// Not owned: the installed log must outlive its use here and each HeldLog that picked it up.
std::atomic<CleanerLog*> libraryLog{nullptr};

constexpr size_t kLogsKept = 5;
// The bytes of held lines that are written at once when they fill them.
constexpr size_t kHeldBytes = size_t{64} << 10;

// The length test keeps the subtraction from wrapping and leaves out a file named just ".log".
bool endsWithLog(const std::wstring& name) {
  return name.size() > 4 && plat::equalsNoCase(std::wstring_view(name).substr(name.size() - 4), L".log");
}

// A path used as the log opens it: absolute paths as they are, others in
// the host program's folder.
std::wstring openPath(const std::wstring& path) {
  // The length test comes first so that path[1] exists.
  if (path.size() <= 3 || path[1] == L':') return path;
  return plat::JoinPath(plat::ModuleFolder(), path);
}

std::wstring parentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

CleanerLog::~CleanerLog() {
  // WritePending is called outright because a hold may still be open, and WriteRaw alone would
  // then leave the closing line in memory.
  std::lock_guard guard(lock_);
  WriteRaw(L"Closing Log\r\n\r\n");
  WritePending();
}

void CleanerLog::Write(const std::wstring& text) {
  // Runs before the lock is taken, since FirstCall locks the same non-recursive mutex. Even an
  // empty text opens the files.
  std::call_once(firstCall_, [this] { FirstCall(); });
  if (text.empty()) return;
  std::lock_guard guard(lock_);
  if (!file_.IsOpen()) return;
  WriteRaw(std::to_wstring(lineNumber_++) + L"   " + text + L"\r\n");
}

std::wstring CleanerLog::CurrentPath() {
  std::lock_guard guard(lock_);
  return file_.IsOpen() ? path_ : std::wstring();
}

void CleanerLog::Hold() {
  std::lock_guard guard(lock_);
  ++held_;
}

void CleanerLog::Release() {
  std::lock_guard guard(lock_);
  // The first test stops an unmatched Release from making the count negative, which would leave
  // later lines waiting.
  if (held_ > 0 && --held_ == 0) WritePending();
}

void CleanerLog::Flush() {
  std::lock_guard guard(lock_);
  WritePending();
}

void CleanerLog::FirstCall() {
  std::lock_guard guard(lock_);
  // No data folder (it could not be made): logging stays off, never in the
  // program's own folder.
  if (folder_.empty()) return;
  SwitchTo(plat::JoinPath(folder_, L"demo.log"));
  KeepNewestLogs();
  // tm_mon counts from 0 and tm_year from 1900, so 2 is written as 03 and 100 as 2000.
  const std::tm today = plat::CurrentClock().LocalTime(plat::CurrentClock().Now());
  wchar_t name[64] = {};
  std::swprintf(name, 64, L"Logs\\log_%02i-%02i-%02i.log", today.tm_mon + 1, today.tm_mday, today.tm_year + 1900);
  SwitchTo(plat::JoinPath(folder_, name));
}

void CleanerLog::KeepNewestLogs() {
  struct Found {
    std::wstring name;
    int64_t writeTime;
  };
  std::vector<Found> found;
  for (const plat::DirEntry& entry : plat::ListDirectory(folder_)) {
    if (entry.isDirectory || entry.isLink || !endsWithLog(entry.name)) continue;
    if (auto info = plat::GetFileInfo(plat::JoinPath(folder_, entry.name)))
      found.push_back({entry.name, info->writeTime});
  }
  if (found.size() < kLogsKept) return;
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.writeTime > b.writeTime; });
  // Newest first: of seven files, those at indexes 5 and 6 go.
  for (size_t i = kLogsKept; i < found.size(); ++i) plat::DeleteFileAt(plat::JoinPath(folder_, found[i].name));
}

void CleanerLog::SwitchTo(const std::wstring& path) {
  const std::wstring target = openPath(path);
  if (file_.IsOpen() && plat::equalsNoCase(target, path_)) return;
  if (file_.IsOpen()) {
    // The waiting lines belong to the old file, so they must go before it closes.
    WriteRaw(L"Closing Log\r\n\r\n");
    WritePending();
    file_.Close();
  }
  path_ = target;
  lineNumber_ = 1;
  switch (file_.CreateNew(target)) {
    case plat::AppendFile::Result::Created:
      return;
    case plat::AppendFile::Result::Exists:
      file_.OpenExisting(target);
      return;
    case plat::AppendFile::Result::Failed:
      // A missing parent folder may be the cause, so one more try follows making it; a second
      // failure leaves the file closed.
      if (CreateFolderTree(parentFolder(target)) && file_.CreateNew(target) == plat::AppendFile::Result::Exists)
        file_.OpenExisting(target);
      return;
  }
}

void CleanerLog::WriteRaw(const std::wstring& text) {
  if (!file_.IsOpen()) return;
  pending_ += plat::toUtf16le(text);
  if (held_ == 0 || pending_.size() >= kHeldBytes) WritePending();
}

void CleanerLog::WritePending() {
  if (file_.IsOpen() && !pending_.empty()) file_.Append(pending_);
  // Cleared even when nothing was written, so lines are dropped rather than repeated.
  pending_.clear();
}

void WriteLog(const std::wstring& text) {
  if (CleanerLog* log = libraryLog.load()) log->Write(text);
}

void InstallLibraryLog(CleanerLog* log) { libraryLog.store(log); }

// The pointer is kept so that Hold and Release reach the same log even if another is installed in
// between.
HeldLog::HeldLog() : log_(libraryLog.load()) {
  if (log_) log_->Hold();
}

HeldLog::~HeldLog() {
  if (log_) log_->Release();
}

void HeldLog::Flush() {
  if (log_) log_->Flush();
}

}  // namespace tydra
