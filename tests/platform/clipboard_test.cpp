// The clipboard of the display: the formats a Windows program would see for
// what the selection's owner offers, no clipboard without a display, data
// another program put there found and emptied, a display opened with the
// user's cookie, and a display or an owner that never answers read as no
// answer rather than waited on.
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>

#include "support/outside_folder.h"
#include "support/scoped_environment.h"
#include "support/silent_display.h"
#include "support/virtual_display.h"
#include "support/x_clipboard.h"

using testing_support::ScopedEnvironment;

namespace {

TEST(Clipboard, WindowsFormatsOfTheOfferedTargets) {
  const struct {
    const char* name;
    std::vector<std::string> targets;
    int formats;
  } cases[] = {
      {"nothing", {}, 0},
      {"only what describes the selection", {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}, 0},
      {"text as xclip offers it", {"TARGETS", "UTF8_STRING"}, 4},
      {"text in every spelling", {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain;charset=utf-8"}, 4},
      {"one picture", {"TARGETS", "image/png"}, 1},
      {"a picture twice", {"image/png", "image/png"}, 1},
      {"text, a page and a picture", {"TARGETS", "text/html", "image/png", "UTF8_STRING"}, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::WindowsFormatCount(c.targets), c.formats) << c.name;
}

TEST(Clipboard, WithoutADisplayThereIsNoClipboard) {
  // The cast gives the list one element type, which a bare nullptr beside string literals would
  // not. The three cases are DISPLAY unset, empty, and naming a display number that no server is
  // expected to hold.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":65000"}) {
    ScopedEnvironment none("DISPLAY", display);
    plat::DisplayClipboard clipboard;
    const plat::ClipboardFormats formats = clipboard.Formats();
    EXPECT_EQ(formats.status, plat::ClipboardStatus::kNoDisplay) << (display ? display : "unset");
    EXPECT_FALSE(formats.reason.empty());
    EXPECT_FALSE(clipboard.Empty());
  }
}

TEST(Clipboard, ADisplayThatTakesTheConnectionAndNeverAnswersIsNoAnswer) {
  using Reached = testing_support::SilentDisplay::Reached;
  // Both ways of reaching a display are tried, as each makes its connection differently.
  for (const Reached reached : {Reached::kLocalSocket, Reached::kTcp}) {
    testing_support::SilentDisplay silent(reached);
    ASSERT_FALSE(silent.name().empty());
    ScopedEnvironment shown("DISPLAY", silent.name().c_str());
    // The short limit keeps the test quick; the silent display outlives the clipboard, being
    // declared first.
    plat::DisplayClipboard clipboard(std::chrono::milliseconds(300));
    const plat::ClipboardFormats formats = clipboard.Formats();
    EXPECT_EQ(formats.status, plat::ClipboardStatus::kNoAnswer) << silent.name();
    EXPECT_NE(formats.reason.find("did not answer"), std::string::npos) << formats.reason;
    // Emptying needs the display itself, so it fails here, unlike with a silent owner on a working
    // display.
    EXPECT_FALSE(clipboard.Empty()) << silent.name();
  }
}

// An X authority file holding one MIT-MAGIC-COOKIE-1 for every display.
void writeAuthority(const std::filesystem::path& file, const std::string& cookie) {
  std::ofstream out(file, std::ios::binary);
  // Each field is a two-byte length, high byte first, followed by its bytes: the 18 characters of
  // MIT-MAGIC-COOKIE-1 are preceded by 00 12 in hex. The field order below is fixed by the file
  // format.
  const auto counted = [&](const std::string& bytes) {
    out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xFF)) << bytes;
  };
  out.put('\xFF').put('\xFF');  // any address
  counted("");                     // address
  counted("");                     // any display number
  counted("MIT-MAGIC-COOKIE-1");
  counted(cookie);
}

TEST(Clipboard, ADisplayThatAsksForACookieIsOpenedWithTheUsersOwn) {
  const testing_support::OutsideFolder folder;
  // The two files differ only in the cookie; the display is started with the first, so the second
  // must be turned away.
  writeAuthority(folder.path() / "server", "0123456789abcdef");
  writeAuthority(folder.path() / "other", "fedcba9876543210");
  testing_support::VirtualDisplay display((folder.path() / "server").string());
  if (display.name().empty()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
  ScopedEnvironment shown("DISPLAY", display.name().c_str());
  // A refused cookie is reported as no display, not as a display that gave no answer.
  const struct {
    const char* authority;
    plat::ClipboardStatus status;
  } cases[] = {{"server", plat::ClipboardStatus::kRead}, {"other", plat::ClipboardStatus::kNoDisplay}};
  for (const auto& c : cases) {
    ScopedEnvironment authority("XAUTHORITY", (folder.path() / c.authority).c_str());
    // A new clipboard for each case makes it connect with the authority file just set, not over an
    // earlier connection.
    EXPECT_EQ(plat::DisplayClipboard().Formats().status, c.status) << c.authority;
  }
}

class DisplayClipboardTest : public ::testing::Test {
 protected:
  // The clipboard member already exists when DISPLAY is set here, so these tests count on it
  // looking for the display only when first asked. A skip at this point also keeps the test body
  // from running.
  void SetUp() override {
    if (display.name().empty()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
    shown.emplace("DISPLAY", display.name().c_str());
  }
  testing_support::VirtualDisplay display;
  // Filled only once the display's name is known. Being declared after the display, it puts
  // DISPLAY back before the server goes away.
  std::optional<ScopedEnvironment> shown;
  plat::DisplayClipboard clipboard;
};

TEST_F(DisplayClipboardTest, WhatAnotherProgramPutThereIsFoundAndEmptied) {
  if (auto missing = testing_support::XclipUnavailable()) GTEST_SKIP() << *missing;
  EXPECT_EQ(clipboard.Formats().status, plat::ClipboardStatus::kRead);
  // An empty clipboard is still a successful read, with a count of 0.
  EXPECT_EQ(clipboard.Formats().count, 0);
  ASSERT_TRUE(testing_support::PutOnClipboard("a copied secret"));
  EXPECT_EQ(clipboard.Formats().status, plat::ClipboardStatus::kRead);
  EXPECT_EQ(clipboard.Formats().count, 4);
  EXPECT_TRUE(clipboard.Empty());
  EXPECT_EQ(clipboard.Formats().count, 0);
  // These bytes are no complete picture; the offered type alone has to make the count 1.
  ASSERT_TRUE(testing_support::PutOnClipboard("\x89PNG", "image/png"));
  EXPECT_EQ(clipboard.Formats().count, 1);
}

TEST_F(DisplayClipboardTest, AnOwnerThatNeverAnswersIsNoAnswer) {
  // A client that takes the clipboard and then reads nothing of what it is asked.
  xcb_connection_t* owner = xcb_connect(display.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(owner));
  const xcb_window_t window = xcb_generate_id(owner);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(owner)).data;
  // A selection must be owned by a window, so the client makes a tiny input-only one, which is
  // never mapped.
  xcb_create_window(owner, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // The 9 is the length of the name, and the 0 asks the server to create the atom if it does not
  // exist yet.
  auto* atom = xcb_intern_atom_reply(owner, xcb_intern_atom(owner, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_TRUE(atom);
  xcb_set_selection_owner(owner, window, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  // Requests are buffered and sent without waiting. The server handles one client's requests in
  // order, so a reply to this later one proves the ownership is set; without it the clipboard
  // could look too early and find no owner.
  std::free(xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));  // the server has it
  const plat::ClipboardFormats formats = clipboard.Formats();
  EXPECT_EQ(formats.status, plat::ClipboardStatus::kNoAnswer);
  EXPECT_FALSE(formats.reason.empty());
  EXPECT_TRUE(clipboard.Empty());  // taking it away needs no answer
  // The connection has to stay open until the checks are done, since closing it would destroy the
  // window and end its ownership.
  xcb_disconnect(owner);
}

}  // namespace
