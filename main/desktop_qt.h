// The desktop on Qt: message boxes and the folder dialog are Qt's own,
// shown without blocking (no nested loop); addresses go to the host's
// default browser.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "desktop.h"

namespace shell {

class QtDesktop final : public MessageBoxes, public FolderDialog, public UserBrowser {
 public:
  // `owner` (the main window, or null) owns the folder dialog.
  void SetOwner(QWidget* owner) { owner_ = owner; }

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
  QPointer<QWidget> owner_;
  QPointer<QFileDialog> folderDialog_;
};

}  // namespace shell
