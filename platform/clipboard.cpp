/*
 * Counts the formats an X display's clipboard offers, in Windows terms, and empties the clipboard
 * on request. Each call opens a Display of its own, looks up the owner of the CLIPBOARD selection
 * and, for a count, has that owner list its targets, which WindowsFormatCount turns into a number.
 * The waits for answers within one call share the deadline set when its Display was made, so
 * several slow answers do not add up to several limits.
 */
#include "platform/clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "platform/display_connection.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// xcb allocates replies, errors and events with malloc, so they must go back through free, not
// delete.
template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// One connection to the display named by $DISPLAY, closed with the object;
// it and every answer awaited on it end by one deadline.
class Display {
 public:
  explicit Display(std::chrono::milliseconds answerLimit) : deadline_(Clock::now() + answerLimit) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
      reason_ = "there is no display (DISPLAY is not set)";
      return;
    }
    DisplayConnection opened = ConnectToDisplay(name, deadline_);
    // Kept apart from a failed connection so that Formats can report kNoAnswer rather than
    // kNoDisplay.
    silent_ = opened.status == DisplayConnectStatus::kNoAnswer;
    reason_ = std::move(opened.reason);
    screen_ = opened.screen;
    connection_ = std::move(opened.connection);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool open() const { return connection_ != nullptr; }
  // The display took the connection and did not answer in time.
  bool silent() const { return silent_; }
  const std::string& reason() const { return reason_; }
  xcb_connection_t* connection() const { return connection_.get(); }

  // Waits until the display has sent something, until the deadline.
  bool WaitForInput() const {
    for (;;) {
      // Worked out again on each round, so an interrupted poll does not lengthen the wait. Less
      // than a whole millisecond counts as none, and a negative value never reaches poll, which
      // would take it as waiting forever.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0 || xcb_connection_has_error(connection())) return false;
      pollfd readable{xcb_get_file_descriptor(connection()), POLLIN, 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  // The reply of the request, or null when it is an error or does not come
  // in time.
  template <class T>
  Reply<T> Await(unsigned sequence) const {
    // Requests sit in xcb's buffer until flushed; without this the display might never see the one
    // awaited here.
    xcb_flush(connection());
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      // Asked before waiting, because the reply may already have been read into xcb's queue and
      // the socket then stays quiet. On an error or a broken connection this also succeeds, with a
      // null reply, which is what the caller gets.
      if (xcb_poll_for_reply(connection(), sequence, &reply, &error)) {
        std::free(error);
        return Reply<T>(static_cast<T*>(reply));
      }
      if (!WaitForInput()) return nullptr;
    }
  }
  xcb_atom_t Atom(const char* name) const {
    // The 0 has the display create an atom it does not know yet, so XCB_ATOM_NONE here means that
    // no usable answer came.
    const auto reply = Await<xcb_intern_atom_reply_t>(
        xcb_intern_atom(connection(), 0, static_cast<uint16_t>(std::strlen(name)), name).sequence);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  // The selection's owner; nullopt when the display does not say.
  std::optional<xcb_window_t> Owner(xcb_atom_t selection) const {
    const auto reply = Await<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(connection(), selection).sequence);
    if (!reply) return std::nullopt;
    return reply->owner;
  }
  xcb_window_t Root() const {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection()));
    // Stops at the last screen when the number is too high: screen 3 on a display with two screens
    // gives the second one's root.
    for (int i = 0; i < screen_ && screens.rem > 1; ++i) xcb_screen_next(&screens);
    return screens.data->root;
  }
  // The selection notice for `window`; nullopt when none comes in time.
  std::optional<xcb_selection_notify_event_t> AwaitSelection(xcb_window_t window) const {
    xcb_flush(connection());
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection())) {
        const Reply<xcb_generic_event_t> owned(event);
        // The top bit marks an event sent by another client, as a selection's owner does: 0x9F
        // becomes 0x1F, which is XCB_SELECTION_NOTIFY. Other events are dropped.
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
        const auto* notice = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (notice->requestor == window) return *notice;
      }
      if (!WaitForInput()) return std::nullopt;
    }
  }

 private:
  Clock::time_point deadline_;
  DisplayConnectionPtr connection_;
  int screen_ = 0;
  bool silent_ = false;
  std::string reason_;
};

ClipboardFormats noAnswer(const std::string& reason) { return {ClipboardStatus::kNoAnswer, 0, reason}; }

// The names of the targets the owner of the selection offers, asked for
// with a window of our own; nullopt when it does not list them in time.
std::optional<std::vector<std::string>> offeredTargets(const Display& display, xcb_atom_t clipboard) {
  xcb_connection_t* c = display.connection();
  const xcb_atom_t targets = display.Atom("TARGETS");
  const xcb_atom_t property = display.Atom("QUENLO_CLIPBOARD_TARGETS");
  if (targets == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return std::nullopt;
  const xcb_window_t window = xcb_generate_id(c);
  // Never mapped; it only receives the answer. The display destroys it when the connection closes,
  // so the early returns need no cleanup.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display.Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(c, window, clipboard, targets, property, XCB_CURRENT_TIME);
  const auto notice = display.AwaitSelection(window);
  // A notice without a property is the owner's refusal to convert.
  if (!notice || notice->property == XCB_ATOM_NONE) return std::nullopt;
  const auto listed = display.Await<xcb_get_property_reply_t>(
      xcb_get_property(c, 1, window, property, XCB_ATOM_ATOM, 0, 4096).sequence);
  if (!listed || listed->type != XCB_ATOM_ATOM || listed->format != 32) return std::nullopt;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.get()));
  // The length is in bytes and an atom takes four: 20 bytes are 5 targets.
  const int count = xcb_get_property_value_length(listed.get()) / 4;
  std::vector<unsigned> asked;
  // All names are requested before any is awaited, which costs about one round trip instead of one
  // per target.
  for (int i = 0; i < count; ++i) asked.push_back(xcb_get_atom_name(c, atoms[i]).sequence);
  std::vector<std::string> names;
  for (const unsigned sequence : asked) {
    const auto name = display.Await<xcb_get_atom_name_reply_t>(sequence);
    if (!name) return std::nullopt;
    // The name is not null-terminated, so its length has to be passed.
    names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
  }
  return names;
}

std::mutex clipboardLock;
std::shared_ptr<Clipboard> installed;

}  // namespace

// Text targets count together as four formats, however many there are, and the describing ones not
// at all; the rest count once per distinct name. TARGETS, UTF8_STRING, STRING, text/html and
// image/png give 2 + 4 = 6.
int WindowsFormatCount(const std::vector<std::string>& targets) {
  static const std::set<std::string> describing = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                                                   "INSERT_SELECTION", "INSERT_PROPERTY"};
  static const std::set<std::string> text = {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT"};
  constexpr int kTextFormats = 4;  // Unicode, ANSI and OEM text, and the locale
  std::set<std::string> others;
  bool hasText = false;
  for (const std::string& target : targets) {
    if (describing.count(target)) continue;
    if (text.count(target) || target.starts_with("text/plain"))
      hasText = true;
    else
      others.insert(target);
  }
  return static_cast<int>(others.size()) + (hasText ? kTextFormats : 0);
}

ClipboardFormats DisplayClipboard::Formats() {
  const Display display(answerLimit_);
  if (!display.open())
    return {display.silent() ? ClipboardStatus::kNoAnswer : ClipboardStatus::kNoDisplay, 0, display.reason()};
  const xcb_atom_t clipboard = display.Atom("CLIPBOARD");
  const auto owner = clipboard == XCB_ATOM_NONE ? std::nullopt : display.Owner(clipboard);
  if (!owner) return noAnswer("the display did not answer");
  // Having no owner is a successful read of an empty clipboard, not a failure.
  if (*owner == XCB_NONE) return {ClipboardStatus::kRead, 0, {}};
  const auto targets = offeredTargets(display, clipboard);
  if (!targets) return noAnswer("the clipboard's owner did not list its formats");
  return {ClipboardStatus::kRead, WindowsFormatCount(*targets), {}};
}

bool DisplayClipboard::Empty() {
  const Display display(answerLimit_);
  if (!display.open()) return false;
  const xcb_atom_t clipboard = display.Atom("CLIPBOARD");
  if (clipboard == XCB_ATOM_NONE) return false;
  xcb_set_selection_owner(display.connection(), XCB_NONE, clipboard, XCB_CURRENT_TIME);
  // Setting the owner has no reply of its own, so the owner is read back; this also flushes the
  // request. If another program takes the selection in between, the result is false.
  const auto owner = display.Owner(clipboard);
  return owner && *owner == XCB_NONE;
}

Clipboard& CurrentClipboard() {
  std::lock_guard guard(clipboardLock);
  // Made on first use, and again after SetClipboard was given null. The lock covers only the
  // lookup, not the use of the returned reference.
  if (!installed) installed = std::make_shared<DisplayClipboard>();
  return *installed;
}

void SetClipboard(std::shared_ptr<Clipboard> clipboard) {
  std::lock_guard guard(clipboardLock);
  installed = std::move(clipboard);
}

}  // namespace plat
