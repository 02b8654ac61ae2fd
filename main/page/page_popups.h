// In-page popups: the page shows a question (ShowPopup with a text and up to
// four button captions) and reports the button through kiv.OnPopupClosed,
// which ends in SetPopupResult with the answer code (1 yes, 2 no, 4 close,
// 16 cancel, plus 8 when the check box was ticked).
//
// One popup is shown at a time. A popup counts as shown from its script until
// its answer and for kPopupGapMs after it (the page's time to close it);
// questions asked meanwhile wait in order, asynchronous popups and messages
// asked meanwhile are dropped. The answer belongs to the popup shown: it is
// cleared before the popup's script is sent, and an answer while no popup is
// shown is ignored.
//
// Threads: the main thread never waits. It asks with a continuation (the
// forms taking `then`), which runs on the main thread with the answer. A
// worker thread asks with the forms that return the answer and waits on a
// condition variable. ReleasePopups (shutdown) ends the popup shown and every
// waiting one with 4, as does the page going away (a reload or navigation,
// or its renderer dying) for the popup it showed; from the release on every
// question is answered 4 at once and asynchronous callbacks are no longer
// called. Popups are shown only while the page is ready (the start page has
// loaded); until then they wait.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "page/page_scripts.h"
#include "platform/ui_thread.h"

namespace page {

// The button that closed a popup (the checkbox bit aside).
enum PopupAnswer : int32_t { kPopupYes = 1, kPopupNo = 2, kPopupClose = 4, kPopupCancel = 16 };

// Caption ids of the string table; kNoButton gives an empty caption (no
// button).
inline constexpr int kNoButton = -1;
inline constexpr int IDS_YES = 1052;
inline constexpr int IDS_NO_INSTALL_MYSELF = 1053;
inline constexpr int IDS_NO = 1055;
inline constexpr int IDS_OK = 1058;
inline constexpr int IDS_CLOSE = 1059;
inline constexpr int IDS_CANCEL = 1068;
inline constexpr int IDS_MANUAL_INSTALL = 1070;

inline constexpr uint32_t kPopupGapTimerId = 1003;
inline constexpr int kPopupGapMs = 550;

// The program's string table (UTF-8; empty for an unknown id).
using StringTable = std::function<std::string(int id)>;

struct PopupTexts {
  std::string text;
  std::array<std::string, 4> buttons;
};

// A text as it goes into ShowPopup: line feeds become "<br/>", and the whole
// is one script literal (quotes, backslashes, control characters and line
// separators escaped).
std::string EscapePopupText(std::string_view text);

// An asynchronous popup: its texts, a context word handed back, and the
// callback that gets (context, answer) on the main thread.
struct PopupRecord {
  using Callback = std::function<void(int32_t context, int32_t answer)>;
  PopupTexts texts;
  int32_t context = 0;
  Callback callback;

  // The string's text with `argument` in place of its first "%s" (a text
  // without one is taken whole); a missing string gives an empty text.
  void SetTextFromId(const StringTable& strings, int textId, const std::string& argument);
  void SetButton1FromId(const StringTable& strings, int id) { texts.buttons[0] = strings(id); }
  void SetButton2FromId(const StringTable& strings, int id) { texts.buttons[1] = strings(id); }
  void SetButton3FromId(const StringTable& strings, int id) { texts.buttons[2] = strings(id); }
  void SetButton4FromId(const StringTable& strings, int id) { texts.buttons[3] = strings(id); }
};

class PagePopups {
 public:
  using Continuation = std::function<void(int32_t answer)>;

  // `bringToFront` shows the main window before a question.
  PagePopups(PageScripts& scripts, plat::UiThread& ui, StringTable strings, std::function<void()> bringToFront);
  ~PagePopups();

  // Text and captions from the string table. Text id kNoButton answers 4 at
  // once, with no popup.
  int32_t ShowPopupByIds(int textId, int button1, int button2, int button3, int button4);
  void ShowPopupByIds(int textId, int button1, int button2, int button3, int button4, Continuation then);
  // The string's text formatted with `argument`; an empty argument answers 4
  // at once, with no popup.
  int32_t ShowPopupFormatted(int textId, const std::string& argument, int button1, int button2, int button3,
                             int button4);
  void ShowPopupFormatted(int textId, const std::string& argument, int button1, int button2, int button3,
                          int button4, Continuation then);
  // The text as given.
  int32_t ShowPopupText(const std::string& text, int button1, int button2, int button3, int button4);
  void ShowPopupText(const std::string& text, int button1, int button2, int button3, int button4,
                     Continuation then);

  // Worker threads: waits for the answer. Called on the main thread it shows
  // nothing and answers 4 (the main thread never waits).
  int32_t ShowPopupSync(const PopupTexts& texts);
  // The main thread's question: `then` runs on the main thread with the
  // answer.
  void ShowPopupThen(const PopupTexts& texts, Continuation then);
  // Shown only when no popup is shown or waiting; false when dropped (the
  // callback is then never called).
  bool ShowPopupAsync(PopupRecord record);
  // A message with the one button "OK"; false when dropped or empty.
  bool ShowMessageAsync(int textId);

  // A text of the string table.
  std::string String(int id) const { return strings_(id); }

  // True on the main thread, where questions take a continuation.
  bool OnMainThread() const { return ui_.IsUiThread(); }

  // Main thread.
  void SetPopupResult(int32_t answer);
  void ReleasePopups();
  void OnPageReady();
  void OnPageGone();

 private:
  struct Request;
  using RequestPtr = std::shared_ptr<Request>;

  PopupTexts TextsFromIds(const std::string& text, int button1, int button2, int button3, int button4) const;
  std::string FormattedText(int textId, const std::string& argument) const;
  // Queues the request; false once released.
  bool Enqueue(const RequestPtr& request, bool onlyWhenIdle);
  // Main thread: shows the next popup when none is shown and the page is ready.
  void ShowNext();
  void RequestShowNext();
  void Finish(const RequestPtr& request, int32_t answer);

  PageScripts& scripts_;
  plat::UiThread& ui_;
  const StringTable strings_;
  const std::function<void()> bringToFront_;

  std::mutex lock_;  // guards what follows
  std::condition_variable answered_;
  std::deque<RequestPtr> waiting_;
  RequestPtr shown_;
  bool inGap_ = false;
  bool pageReady_ = false;
  bool released_ = false;
};

}  // namespace page
