// The clipboard (OpenClipboard, EnumClipboardFormats, EmptyClipboard,
// CloseClipboard, as the cleaner needs them). Windows programs under Wine
// share the clipboard of the display they run on, the X display's
// CLIPBOARD selection, with every other program of the user's session; the
// program runs on that display, so this is the clipboard of $DISPLAY. No
// display (DISPLAY unset, or a display that cannot be opened): there is no
// clipboard. Tests install a clipboard of their own.
//
// Every wait on the display is bounded (kClipboardAnswerLimit): a display
// that takes the connection and never answers, or a selection owner that
// never answers, makes the clipboard unreadable, never a hang.
//
// Threads: any thread; each call opens a connection of its own to the
// display and closes it before it returns.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace plat {

inline constexpr std::chrono::milliseconds kClipboardAnswerLimit{5000};

enum class ClipboardStatus {
  kRead,       // the formats were read (none when nothing owns the clipboard)
  kNoDisplay,  // there is no display, so no clipboard
  kNoAnswer,   // the display or the clipboard's owner did not answer in time, or refused
};

struct ClipboardFormats {
  ClipboardStatus status = ClipboardStatus::kNoDisplay;
  int count = 0;       // the formats that hold data, when read
  std::string reason;  // why they were not read
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The formats that hold data, as a Windows program enumerates them.
  virtual ClipboardFormats Formats() = 0;
  // Opens the clipboard, empties it and closes it: true when it holds
  // nothing afterwards; false when there is no display or it could not be
  // emptied.
  virtual bool Empty() = 0;
};

// The clipboard of $DISPLAY: the targets its CLIPBOARD selection's owner
// offers, and emptied by giving the selection to no owner (its owner is
// told it lost it and drops the data).
class DisplayClipboard final : public Clipboard {
 public:
  explicit DisplayClipboard(std::chrono::milliseconds answerLimit = kClipboardAnswerLimit)
      : answerLimit_(answerLimit) {}
  ClipboardFormats Formats() override;
  bool Empty() override;

 private:
  std::chrono::milliseconds answerLimit_;  // for the connection and every answer of one call
};

Clipboard& CurrentClipboard();
// Installs a clipboard (tests); nullptr restores the display's.
void SetClipboard(std::shared_ptr<Clipboard> clipboard);

// How many clipboard formats a Windows program under Wine enumerates for a
// selection that offers these X targets: the targets that only describe the
// selection (TARGETS, TIMESTAMP, MULTIPLE ...) are none; the text targets
// together are Unicode text, which the clipboard also offers as ANSI text,
// OEM text and its locale (four formats); each other target is one.
int WindowsFormatCount(const std::vector<std::string>& targets);

}  // namespace plat
