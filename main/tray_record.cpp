/*
 * Writes a line for each action and then passes it to the real tray, and wraps both handlers so
 * that clicks and choices are recorded before they are acted on. The record therefore keeps cause
 * before effect: a right click whose handler shows a menu gives "click right" and then the "menu"
 * line.
 */
#include "tray_record.h"

#include "desktop_record.h"

namespace shell {
namespace {

const char* clickWord(TrayClick click) {
  switch (click) {
    case TrayClick::Left: return "left";
    case TrayClick::Right: return "right";
    case TrayClick::Double: return "double";
  }
  return "";
}

const char* iconWord(page::BalloonIcon icon) {
  switch (icon) {
    case page::BalloonIcon::Info: return "info";
    case page::BalloonIcon::Error: return "error";
    case page::BalloonIcon::None: break;
  }
  return "none";
}

}  // namespace

void RecordingTray::Append(const std::string& line) const { AppendRecord(file_, line); }

void RecordingTray::Show(const std::string& tooltip, Handlers handlers) {
  Append("icon " + RecordText(tooltip));
  // The wrappers are set even when the caller's handlers are empty, so clicks and choices are
  // still recorded. They hold `this`, so the recorder must live as long as the real icon can call
  // them.
  shown_.Show(tooltip, Handlers{[this, clicked = std::move(handlers.clicked)](TrayClick click) {
                                  Append(std::string("click ") + clickWord(click));
                                  if (clicked) clicked(click);
                                },
                                [this, chosen = std::move(handlers.chosen)](int id) {
                                  Append("chosen " + std::to_string(id));
                                  if (chosen) chosen(id);
                                }});
}

void RecordingTray::Hide() {
  Append("hide");
  shown_.Hide();
}

void RecordingTray::SetTooltip(const std::string& text) {
  Append("tooltip " + RecordText(text));
  shown_.SetTooltip(text);
}

void RecordingTray::ShowBalloon(const std::string& title, const std::string& text, page::BalloonIcon icon,
                                std::chrono::milliseconds timeout) {
  Append("balloon " + RecordText(title) + '\t' + RecordText(text) + '\t' + iconWord(icon));
  // This class reports balloon support itself, so a balloon is recorded on any desktop; only here
  // is the real tray asked whether it can show one.
  if (shown_.SupportsBalloons()) shown_.ShowBalloon(title, text, icon, timeout);
}

void RecordingTray::ShowMenu(const std::vector<TrayMenuItem>& items) {
  // An enabled "Open", a separator and a disabled "Exit" give "menu Open | - | [Exit]".
  std::string line = "menu ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += " | ";
    if (items[i].id == 0) line += "-";
    else line += items[i].enabled ? items[i].text : "[" + items[i].text + "]";
  }
  Append(line);
  shown_.ShowMenu(items);
}

}  // namespace shell
