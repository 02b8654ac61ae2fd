// What the program hands to the desktop: message boxes, the folder dialog,
// addresses for the user's browser, and the beep. Each sits behind a small
// interface: the program uses Qt's (desktop_qt.h); in its test mode
// (--test-mode=<folder>) it uses the recording one (desktop_record.h), which
// writes what would be shown into the folder and takes scripted answers from
// it. Main thread only; nothing here blocks: an answer comes back later, on
// the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

enum class MessageIcon { Error, Warning };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // `closed` runs once the user has closed the box.
  virtual void ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                           std::function<void()> closed) = 0;
  // An error box with Retry and Cancel; `answered` gets true for Retry.
  virtual void AskRetry(const std::string& caption, const std::string& text,
                        std::function<void(bool retry)> answered) = 0;
};

class FolderDialog {
 public:
  // The host folder chosen, or nullopt when the user cancelled.
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  virtual ~FolderDialog() = default;
  // Opens the dialog (no nested loop: it returns at once) on
  // `initialFolder` (host path; empty for none), limited to folders, with
  // `drives` (host paths) offered as places. A dialog already open is
  // brought forward and the new request dropped.
  virtual void BrowseForFolder(const std::filesystem::path& initialFolder,
                               const std::vector<std::filesystem::path>& drives, Chosen chosen) = 0;
  virtual void Beep() = 0;
};

class UserBrowser {
 public:
  virtual ~UserBrowser() = default;
  // Opens the address in the user's default browser.
  virtual void OpenUrl(const std::string& url) = 0;
  // Opens a host folder in the user's file manager.
  virtual void OpenFolder(const std::filesystem::path& hostFolder) = 0;
};

// All three, as the program uses them.
struct Desktop {
  MessageBoxes& messages;
  FolderDialog& folders;
  UserBrowser& browser;
};

}  // namespace shell
