// The tray in the program's test mode: everything the program does with its
// icon is written to tray.txt in the test folder, one line each, and then
// done on the real icon as well (so a test on a desktop with a tray can
// click it):
//   icon <tooltip>                      the icon added
//   tooltip <text>
//   balloon <title>\t<text>\t<info|error|none>   texts as RecordText writes them
//   menu <item> | <item> | ...          a menu shown: "-" for a separator,
//                                       "[text]" for a greyed item
//   click <left|right|double>           a click on the icon
//   chosen <id>                         a menu item chosen
//   hide                                the icon taken away
#pragma once

#include <filesystem>

#include "tray.h"

namespace shell {

class RecordingTray final : public Tray {
 public:
  RecordingTray(std::filesystem::path folder, Tray& shown) : file_(std::move(folder) / "tray.txt"), shown_(shown) {}

  void Show(const std::string& tooltip, Handlers handlers) override;
  void Hide() override;
  void SetTooltip(const std::string& text) override;
  bool SupportsBalloons() const override { return true; }
  void ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                   std::chrono::milliseconds timeout) override;
  void ShowMenu(const std::vector<TrayMenuItem>& items) override;
  bool ControlAndShiftHeld() const override { return shown_.ControlAndShiftHeld(); }
  std::chrono::milliseconds DoubleClickInterval() const override { return shown_.DoubleClickInterval(); }

 private:
  void Append(const std::string& line) const;

  const std::filesystem::path file_;
  Tray& shown_;
};

}  // namespace shell
