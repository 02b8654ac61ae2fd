// The cleaner's daily log. The first line written in a process opens
// "demo.log" in the cleaner's application data folder, keeps the five newest
// ".log" files of that folder (deleting the others; the "Logs" subfolder is
// not looked at), and then switches to the day's file
// "Logs\log_MM-DD-YYYY.log", which the process keeps for the rest of its run.
// Lines are "<number>   <text>\r\n" in UTF-16LE without a byte-order mark,
// numbered from 1 in each file; switching files and destroying the log write
// "Closing Log\r\n\r\n". A folder or file that cannot be made turns logging
// off for the process, silently.
//
// Threads: any thread may write; lines are serialised by the log's own lock,
// which is never held while anything outside the log runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace tydra {

class CleanerLog {
 public:
  // `appDataFolder` is the cleaner's application data folder (a Windows
  // path); empty when it could not be made, which keeps logging off.
  explicit CleanerLog(std::wstring appDataFolder) : folder_(std::move(appDataFolder)) {}
  ~CleanerLog();
  CleanerLog(const CleanerLog&) = delete;
  CleanerLog& operator=(const CleanerLog&) = delete;

  // Appends one line; an empty text writes nothing and keeps the number.
  void Write(const std::wstring& text);
  // The file written to now (empty while logging is off).
  std::wstring CurrentPath();

 private:
  void FirstCall();
  void KeepNewestLogs();
  void SwitchTo(const std::wstring& path);
  void WriteRaw(const std::wstring& text);

  const std::wstring folder_;
  std::once_flag firstCall_;
  std::mutex lock_;
  plat::AppendFile file_;
  std::wstring path_;
  uint32_t lineNumber_ = 1;
};

// Writes a line to the library's log: the one the application object
// installed, and nowhere before it did.
void WriteLog(const std::wstring& text);
// Installs the library's log (null: none).
void InstallLibraryLog(CleanerLog* log);

}  // namespace tydra
