#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/notices.h"
#include "platform/special_folders.h"
#include "platform/text.h"

std::atomic<bool> CVtLog::m_bLoggingEnabled{false};

namespace {

constexpr size_t kMaxExceptionText = 255;
constexpr int kMaxNameTries = 1000;

std::string formatTime(const char* format, int64_t when) {
  const std::tm local = plat::CurrentClock().LocalTime(when);
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string stamp() { return formatTime("%c", plat::CurrentClock().Now()) + ": "; }

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 form of the character at text[i] (a surrogate pair counts as one
// character and advances i past its first half); nullopt when it has none.
std::optional<std::string> encodeAt(std::wstring_view text, size_t& i) {
  uint32_t c = static_cast<uint32_t>(text[i]);
  if (isHigh(c) && i + 1 < text.size() && isLow(static_cast<uint32_t>(text[i + 1]))) {
    c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
  } else if (isHigh(c) || isLow(c) || c > 0x10FFFF) {
    return std::nullopt;
  }
  const wchar_t wide = static_cast<wchar_t>(c);
  return plat::toUtf8(std::wstring_view(&wide, 1));
}

// Appends the UTF-8 form of the text; the index of the first character that
// has none, or npos.
size_t encodeLine(std::wstring_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = i;
    auto bytes = encodeAt(text, i);
    if (!bytes) return at;
    out += *bytes;
  }
  return std::wstring_view::npos;
}

// The line written again after one that UTF-8 could not hold: every
// character, those without a UTF-8 form as "|%0x<hex>|".
std::string ReportLogByCharacter(std::wstring_view text) {
  std::string out = stamp() + "(character error retry) ";
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = static_cast<uint32_t>(text[i]);
    if (auto bytes = encodeAt(text, i)) {
      out += *bytes;
    } else {
      char escape[24];
      std::snprintf(escape, sizeof escape, "|%%0x%x|", unit);
      out += escape;
    }
  }
  return out + "\r\n";
}

class LogFile {
 public:
  void Load() {
    std::lock_guard guard(lock_);
    LoadLocked();
  }

  void Start() {
    auto guard = Acquire();
    StartLocked();
  }

  void Stop() {
    auto guard = Acquire();
    StopLocked();
  }

  // Closes an open file without reading the switch first (at exit).
  void Close() {
    std::lock_guard guard(lock_);
    WritePassedLocked();
    StopLocked();
  }

  void Toggle() {
    auto guard = Acquire();
    const bool wasOn = GetDwordSetting(setting::GenerateLogFile) == 1;
    SetDwordSetting(setting::GenerateLogFile.name, wasOn ? 0 : 1);
    if (wasOn) StopLocked();
    else StartLocked();
  }

  void RollOver() {
    auto guard = Acquire();
    if (!CVtLog::m_bLoggingEnabled) return;
    StopLocked();
    StartLocked();
  }

  void Write(std::wstring_view message) {
    auto guard = Acquire();
    WriteLocked(message);
  }

  // A line from the platform layer, whose caller may hold a lock that the
  // log itself takes while it reads its settings (the registry's). So the
  // line is queued, and written now only when the log's lock is free at
  // once; else the next use of the log writes it.
  void Pass(std::wstring_view message) {
    {
      std::lock_guard guard(passedLock_);
      passed_.emplace_back(message);
      passedWaiting_ = true;
    }
    std::unique_lock guard(lock_, std::try_to_lock);
    if (guard.owns_lock() && loaded_) WritePassedLocked();
  }

  // Asked for every record of large files: once the switch is read and no
  // passed line waits, the answer is the flag, without the lock.
  bool Enabled() {
    if (loaded_ && !passedWaiting_) return CVtLog::m_bLoggingEnabled;
    auto guard = Acquire();
    return CVtLog::m_bLoggingEnabled;
  }

  std::wstring Path() {
    auto guard = Acquire();
    return file_.IsOpen() ? path_ : std::wstring();
  }

 private:
  // Takes the lock, reading the switch first when nothing has yet, and
  // writes the lines passed over meanwhile.
  std::unique_lock<std::mutex> Acquire() {
    std::unique_lock guard(lock_);
    if (!loaded_) LoadLocked();
    WritePassedLocked();
    return guard;
  }

  void WriteLocked(std::wstring_view message) {
    if (!CVtLog::m_bLoggingEnabled) return;
    std::string line = stamp();
    const size_t bad = encodeLine(message, line);
    line += "\r\n";
    if (bad != std::wstring_view::npos) line += ReportLogByCharacter(message);
    Put(line);
  }

  void WritePassedLocked() {
    std::vector<std::wstring> lines;
    {
      std::lock_guard guard(passedLock_);
      lines.swap(passed_);
      passedWaiting_ = false;
    }
    for (const std::wstring& line : lines) WriteLocked(line);
  }

  void LoadLocked() {
    StopLocked();
    if (GetDwordSetting(setting::GenerateLogFile) == 1) StartLocked();
    loaded_ = true;  // last: Enabled answers without the lock from here on
  }

  void StartLocked() {
    if (CVtLog::m_bLoggingEnabled) return;
    StopLocked();
    CVtLog::m_bLoggingEnabled = true;
    const std::string name = "wicklog" + formatTime("_%Y%m%d-%H%M%S", plat::CurrentClock().Now());
    auto documents = plat::SpecialFolderPath(plat::CSIDL_PERSONAL);
    if (documents) {
      const std::wstring folder = *documents + L"\\Kestrane logs";
      if (plat::DirectoryExists(folder) || plat::CreateDirectoryTree(folder)) OpenNew(folder, name);
    }
    if (!file_.IsOpen()) OpenNew(GetDataFolder(), name);
    if (file_.IsOpen()) Put(stamp() + "Log Begin\r\n");
  }

  void StopLocked() {
    CVtLog::m_bLoggingEnabled = false;
    if (!file_.IsOpen()) return;
    Put(stamp() + "Log End\r\n");
    file_.Close();
    path_.clear();
  }

  // Creates a file that did not exist: "<name>.txt", else "<name>-2.txt", ...
  void OpenNew(const std::wstring& folder, const std::string& name) {
    for (int n = 1; n <= kMaxNameTries; ++n) {
      const std::string file = name + (n > 1 ? "-" + std::to_string(n) : "") + ".txt";
      const std::wstring path = plat::JoinPath(folder, plat::fromUtf8(file));
      const auto result = file_.CreateNew(path);
      if (result == plat::AppendFile::Result::Created) path_ = path;
      if (result != plat::AppendFile::Result::Exists) return;
    }
  }

  void Put(const std::string& bytes) { file_.Append(bytes); }

  std::mutex lock_;
  std::mutex passedLock_;  // taken last, alone
  std::vector<std::wstring> passed_;
  std::atomic<bool> passedWaiting_{false};  // passed_ holds a line
  std::atomic<bool> loaded_{false};
  plat::AppendFile file_;
  std::wstring path_;
};

// Never destroyed, so that code running at exit may still call the log; the
// file itself is closed with "Log End" by an exit handler.
LogFile& theLog() {
  static LogFile* const log = [] {
    auto* made = new LogFile;
    std::atexit([] { theLog().Close(); });
    // What the platform layer passes over goes to this log too.
    plat::SetNoticeSink([](std::wstring_view line) { theLog().Pass(line); });
    return made;
  }();
  return *log;
}

}  // namespace

void CVtLog::StartLogging() { theLog().Start(); }
void CVtLog::StopLogging() { theLog().Stop(); }
void CVtLog::ToggleLogging() { theLog().Toggle(); }

void MainReportLog(const std::wstring& message) { theLog().Write(message); }

bool IsLogging() { return theLog().Enabled(); }

void ToggleLogging() { CVtLog::ToggleLogging(); }

void ReportLog(const std::wstring& message, const std::exception* error) {
  if (!error) return MainReportLog(message);
  std::wstring text = plat::fromUtf8(error->what());
  if (text.size() > kMaxExceptionText) text.resize(kMaxExceptionText);
  MainReportLog(message + text);
}

void LoadLogSwitch() { theLog().Load(); }

void RollLogFileOver() { theLog().RollOver(); }

std::wstring CurrentLogPath() { return theLog().Path(); }
