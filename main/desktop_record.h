// The program's test mode: the desktop as a record in a folder.
//   messages.txt       each message box: "<caption>\t<text>" with CR and LF
//                      written as \r and \n; it counts as closed at once
//                      (a Retry/Cancel box as cancelled).
//   opened.txt         each address given to the user's browser, a line each
//                      ("folder <host path>" for a folder opened).
//   folder-dialog.txt  each folder dialog: the host folder it opened on.
//   folder-answer.txt  read when a folder dialog opens: its first line is the
//                      host folder chosen; a missing file or an empty line
//                      cancels. Each beep adds "beep" to folder-dialog.txt.
// Answers are posted to the main thread, as a user's would come.
#pragma once

#include <filesystem>

#include "desktop.h"
#include "platform/ui_thread.h"

namespace shell {

class RecordingDesktop final : public MessageBoxes, public FolderDialog, public UserBrowser {
 public:
  RecordingDesktop(std::filesystem::path folder, plat::UiThread& ui) : folder_(std::move(folder)), ui_(ui) {}

  void ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                   std::function<void()> closed) override;
  void AskRetry(const std::string& caption, const std::string& text,
                std::function<void(bool retry)> answered) override;
  void BrowseForFolder(const std::filesystem::path& initialFolder, const std::vector<std::filesystem::path>& drives,
                       Chosen chosen) override;
  void Beep() override;
  void OpenUrl(const std::string& url) override;
  void OpenFolder(const std::filesystem::path& hostFolder) override;

  Desktop desktop() { return Desktop{*this, *this, *this}; }

 private:
  void Append(const char* file, const std::string& line) const;

  const std::filesystem::path folder_;
  plat::UiThread& ui_;
};

}  // namespace shell
