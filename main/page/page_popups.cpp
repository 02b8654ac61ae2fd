/*
 * Queues popups for the page, shows them one at a time and hands the answer back to whoever asked.
 * A question becomes a Request that passes through Enqueue and RequestShowNext to ShowNext, which
 * moves the front one into shown_ and sends its script. SetPopupResult, OnPageGone and
 * ReleasePopups take requests out again and end them in Finish. lock_ guards the state shared with
 * worker threads; it is released before scripts, continuations or callbacks run, since those may
 * ask again and the mutex is not recursive.
 */
#include "page/page_popups.h"

#include <cassert>

#include "page/business_flow.h"
#include "page/script_literal.h"

namespace page {
namespace {

// The text with `argument` in place of its first "%s".
std::string withArgument(const std::string& text, const std::string& argument) {
  // The argument is spliced in as plain text, so percent signs inside it are not read as a format:
  // "Update %s?" with "50%s" gives "Update 50%s?".
  const size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + argument + text.substr(at + 2);
}

// ShowPopup("text","b1","b2","b3","b4"); for questions, and
// ShowPopup("text", "b1", "b2", "b3", "b4" ); for asynchronous popups.
std::string popupScript(const PopupTexts& texts, bool question) {
  const char* separator = question ? "," : ", ";
  std::string script = "ShowPopup(" + EscapePopupText(texts.text);
  // Empty captions are sent too, so a caption keeps its position among the four whichever others
  // are missing.
  for (const std::string& caption : texts.buttons) script += separator + EscapePopupText(caption);
  return script + (question ? ");" : " );");
}

}  // namespace

std::string EscapePopupText(std::string_view text) {
  std::string lines;
  for (char c : text) {
    // Line feeds must be replaced before ScriptLiteral runs, which would otherwise escape them and
    // leave no break to display.
    if (c == '\n') lines += "<br/>";
    else lines += c;
  }
  return ScriptLiteral(lines);
}

void PopupRecord::SetTextFromId(const StringTable& strings, int textId, const std::string& argument) {
  texts.text = withArgument(strings(textId), argument);
}

// One popup on its way from asking to answer. Finish picks the way back by what is set: `then`,
// else `async`, else a worker is waiting for `done`. It is shared because the waiting worker and
// the queue both hold it.
struct PagePopups::Request {
  std::string script;
  bool question = true;         // a question: the tutorial is hidden and the window shown first
  Continuation then;            // the main thread's question
  PopupRecord::Callback async;  // an asynchronous popup's callback
  int32_t context = 0;
  bool done = false;            // a worker's question: answered
  int32_t answer = 0;
};

PagePopups::PagePopups(PageScripts& scripts, plat::UiThread& ui, StringTable strings,
                       std::function<void()> bringToFront)
    : scripts_(scripts), ui_(ui), strings_(std::move(strings)), bringToFront_(std::move(bringToFront)) {}

PagePopups::~PagePopups() { ui_.KillTimer(kPopupGapTimerId); }

PopupTexts PagePopups::TextsFromIds(const std::string& text, int button1, int button2, int button3,
                                    int button4) const {
  const auto caption = [&](int id) { return id == kNoButton ? std::string() : strings_(id); };
  return PopupTexts{text, {caption(button1), caption(button2), caption(button3), caption(button4)}};
}

std::string PagePopups::FormattedText(int textId, const std::string& argument) const {
  return withArgument(strings_(textId), argument);
}

int32_t PagePopups::ShowPopupByIds(int textId, int b1, int b2, int b3, int b4) {
  if (textId == kNoButton) return kPopupClose;
  return ShowPopupSync(TextsFromIds(strings_(textId), b1, b2, b3, b4));
}

void PagePopups::ShowPopupByIds(int textId, int b1, int b2, int b3, int b4, Continuation then) {
  // Here the continuation runs inside this call, so a caller must be ready for `then` to come
  // before the return.
  if (textId == kNoButton) return then(kPopupClose);
  ShowPopupThen(TextsFromIds(strings_(textId), b1, b2, b3, b4), std::move(then));
}

int32_t PagePopups::ShowPopupFormatted(int textId, const std::string& argument, int b1, int b2, int b3, int b4) {
  if (textId == kNoButton || argument.empty()) return kPopupClose;
  return ShowPopupSync(TextsFromIds(FormattedText(textId, argument), b1, b2, b3, b4));
}

void PagePopups::ShowPopupFormatted(int textId, const std::string& argument, int b1, int b2, int b3, int b4,
                                    Continuation then) {
  if (textId == kNoButton || argument.empty()) return then(kPopupClose);
  ShowPopupThen(TextsFromIds(FormattedText(textId, argument), b1, b2, b3, b4), std::move(then));
}

int32_t PagePopups::ShowPopupText(const std::string& text, int b1, int b2, int b3, int b4) {
  return ShowPopupSync(TextsFromIds(text, b1, b2, b3, b4));
}

void PagePopups::ShowPopupText(const std::string& text, int b1, int b2, int b3, int b4, Continuation then) {
  ShowPopupThen(TextsFromIds(text, b1, b2, b3, b4), std::move(then));
}

int32_t PagePopups::ShowPopupSync(const PopupTexts& texts) {
  // The answer arrives through SetPopupResult on the main thread, so waiting there would block the
  // very thread that has to deliver it. With assertions compiled out, the caller gets 4 and a log
  // line.
  if (ui_.IsUiThread()) {
    assert(!"the main thread never waits for a popup");
    ReportLine("PagePopups: a question on the main thread was not asked");
    return kPopupClose;
  }
  auto request = std::make_shared<Request>();
  request->script = popupScript(texts, true);
  if (!Enqueue(request, false)) return kPopupClose;
  RequestShowNext();
  std::unique_lock guard(lock_);
  // The predicate covers an answer that comes before the wait begins, and wake-ups meant for
  // another worker's question.
  answered_.wait(guard, [&] { return request->done; });
  return request->answer;
}

void PagePopups::ShowPopupThen(const PopupTexts& texts, Continuation then) {
  auto request = std::make_shared<Request>();
  request->script = popupScript(texts, true);
  request->then = std::move(then);
  // After the release the continuation gets 4 at once; it is called through the request because
  // `then` has been moved into it.
  if (!Enqueue(request, false)) return request->then(kPopupClose);
  RequestShowNext();
}

bool PagePopups::ShowPopupAsync(PopupRecord record) {
  if (record.texts.text.empty()) return false;
  auto request = std::make_shared<Request>();
  request->script = popupScript(record.texts, false);
  request->question = false;
  request->async = std::move(record.callback);
  request->context = record.context;
  if (!Enqueue(request, true)) return false;
  RequestShowNext();
  return true;
}

bool PagePopups::ShowMessageAsync(int textId) {
  PopupRecord record;
  record.texts.text = strings_(textId);
  record.texts.buttons[0] = strings_(IDS_OK);
  return ShowPopupAsync(std::move(record));
}

bool PagePopups::Enqueue(const RequestPtr& request, bool onlyWhenIdle) {
  std::lock_guard guard(lock_);
  if (released_) return false;
  // Idle includes the gap after an answer. A page that is not ready does not count as busy, so an
  // asynchronous popup can still be queued then if nothing is ahead of it.
  if (onlyWhenIdle && (shown_ || inGap_ || !waiting_.empty())) return false;
  waiting_.push_back(request);
  return true;
}

void PagePopups::RequestShowNext() {
  if (ui_.IsUiThread()) ShowNext();
  else ui_.Post([this] { ShowNext(); });
}

void PagePopups::ShowNext() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  RequestPtr next;
  {
    std::lock_guard guard(lock_);
    // Callers need not check whether a popup may be shown: when one of these conditions holds, the
    // queue stays as it is until a later call.
    if (released_ || !pageReady_ || shown_ || inGap_ || waiting_.empty()) return;
    // shown_ is set before the script goes out, so an answer finds its request and a second
    // ShowNext returns early.
    next = shown_ = waiting_.front();
    waiting_.pop_front();
  }
  if (next->question) {
    scripts_.DisplayTutorial(false);
    if (bringToFront_) bringToFront_();
  }
  scripts_.ExecuteScript(next->script);
}

void PagePopups::SetPopupResult(int32_t answer) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  RequestPtr request;
  {
    std::lock_guard guard(lock_);
    request = std::move(shown_);
    shown_.reset();
    if (!request) {
      ReportLine("PagePopups: an answer came while no popup was shown");
      return;
    }
    // The gap starts before Finish, so a question asked from within the continuation is queued
    // behind the closing popup instead of being shown over it.
    inGap_ = true;
  }
  ui_.SetTimer(kPopupGapTimerId, std::chrono::milliseconds(kPopupGapMs), [this] {
    ui_.KillTimer(kPopupGapTimerId);
    {
      std::lock_guard guard(lock_);
      inGap_ = false;
    }
    ShowNext();
  });
  Finish(request, answer);
}

void PagePopups::Finish(const RequestPtr& request, int32_t answer) {
  if (request->then) return request->then(answer);
  if (request->async) {
    bool released = false;
    {
      std::lock_guard guard(lock_);
      // ReleasePopups sets released_ before it finishes the requests, so asynchronous callbacks
      // stay silent while continuations and workers still get their 4.
      released = released_;
    }
    if (!released) request->async(request->context, answer);
    return;
  }
  {
    std::lock_guard guard(lock_);
    // Both fields change under the lock that the worker's wait holds when it tests `done`, so the
    // worker cannot see one without the other.
    request->done = true;
    request->answer = answer;
  }
  // Several workers may wait on this one condition; each wakes and checks its own request.
  answered_.notify_all();
}

void PagePopups::ReleasePopups() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  std::deque<RequestPtr> ended;
  {
    std::lock_guard guard(lock_);
    released_ = true;
    if (shown_) ended.push_back(std::move(shown_));
    shown_.reset();
    for (auto& request : waiting_) ended.push_back(std::move(request));
    waiting_.clear();
  }
  ui_.KillTimer(kPopupGapTimerId);
  // Runs after the lock is dropped, the shown popup first and then the waiting ones in order. A
  // continuation that asks again is refused by Enqueue and gets 4.
  for (const auto& request : ended) Finish(request, kPopupClose);
}

void PagePopups::OnPageReady() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  {
    std::lock_guard guard(lock_);
    pageReady_ = true;
  }
  ShowNext();
}

void PagePopups::OnPageGone() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  RequestPtr gone;
  {
    std::lock_guard guard(lock_);
    pageReady_ = false;
    // Only the popup that was on the page ends here; waiting ones stay queued until OnPageReady.
    // pageReady_ is already false, so a follow-up question from the continuation waits as well.
    gone = std::move(shown_);
    shown_.reset();
  }
  if (gone) Finish(gone, kPopupClose);
}

}  // namespace page
