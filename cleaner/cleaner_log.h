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
// Each line goes to the file as it is written, except while the log is held
// (a clean of many files writes lines for each): then the lines wait in
// memory, in order, and go in one write when the log is flushed or let go,
// or when they fill the room kept for them, and before the file is switched
// or closed.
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
  // Lines wait in memory from Hold() until as many Release() calls, or the
  // next Flush().
  void Hold();
  void Release();
  void Flush();

 private:
  void FirstCall();
  void KeepNewestLogs();
  void SwitchTo(const std::wstring& path);
  void WriteRaw(const std::wstring& text);
  void WritePending();

  const std::wstring folder_;
  std::once_flag firstCall_;
  std::mutex lock_;
  plat::AppendFile file_;
  std::wstring path_;
  uint32_t lineNumber_ = 1;
  int held_ = 0;
  std::string pending_;  // the lines waiting, as they go to the file
};

// Writes a line to the library's log: the one the application object
// installed, and nowhere before it did.
void WriteLog(const std::wstring& text);
// Installs the library's log (null: none).
void InstallLibraryLog(CleanerLog* log);

// Holds the library's log while it lives (see CleanerLog::Hold); Flush()
// writes the lines that wait.
class HeldLog {
 public:
  HeldLog();
  ~HeldLog();
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;
  void Flush();

 private:
  CleanerLog* const log_;
};

}  // namespace tydra
