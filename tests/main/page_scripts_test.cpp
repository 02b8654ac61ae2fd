/*
 * Pins the script text that PageScripts sends for its page calls, and the guards that keep the
 * wait and self-update screens apart. Each of these tests drives a fresh PageScripts that writes
 * to a RecordingSink and compares the recorded texts in order, so a refused call shows as a
 * missing text. The formatter is tested separately, by length.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "page/format_string.h"
#include "page/page_scripts.h"
#include "page/word_tables.h"
#include "recording_sink.h"

namespace page {
namespace {

class PageScriptsTest : public ::testing::Test {
 protected:
  RecordingSink sink_;
  PageScripts scripts_{sink_};
};

TEST_F(PageScriptsTest, EachPageFunctionHasItsExactText) {
  scripts_.TryBackgroundScan();
  scripts_.NotifySWScanStart();
  scripts_.NotifySWScanEnd();
  scripts_.LoadTab(TabSettings, SourceTray, StateClicked);
  // Numbers without a word do not fail: tab 7 falls back to "software", and source 9 and state 9
  // become empty strings. Status 8 below is treated likewise.
  scripts_.LoadTab(7, 9, 9);
  scripts_.SetAppStatus(1234, StatusDownloading);
  scripts_.SetAppStatus(5, 8);
  scripts_.SetAppProgressValue(77, 45);
  scripts_.SetSettingsValue("isshow", "true");
  scripts_.SetOnlineMode(true);
  scripts_.SetOnlineMode(false);
  scripts_.DisplayTutorial(true);
  scripts_.DisplayTutorial(false);
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{
                             "TryBackgroundScan()",
                             "NotifySWScanStart()",
                             "NotifySWScanEnd()",
                             R"(LoadTab("settings",'{"source":"tray","state":"clicked"}');)",
                             R"(LoadTab("software",'{"source":"","state":""}');)",
                             R"(SetAppStatus(1234, "downloading");)",
                             R"(SetAppStatus(5, "");)",
                             "SetAppProgressValue(77, 45);",
                             R"(SetSettingsValue("isshow", "true");)",
                             R"(SetOnlineMode("online");)",
                             R"(SetOnlineMode("offline");)",
                             "DisplayTutorial(true);",
                             "DisplayTutorial(false);",
                         }));
}

TEST_F(PageScriptsTest, SettingsValuesAreLiterals) {
  // A settings value keeps its line feed as \n, where a popup text would turn it into a break.
  scripts_.SetSettingsValue("downpath", "C:\\Users\\a \"b\"\n");
  ASSERT_EQ(sink_.Texts().size(), 1u);
  EXPECT_EQ(sink_.Texts()[0], R"(SetSettingsValue("downpath", "C:\\Users\\a \"b\"\n");)");
}

TEST_F(PageScriptsTest, WideScriptsArriveAsUtf8) {
  scripts_.ExecuteScriptWide(L"sorvan.ScanProgress( 1, 2, \"caf\u00e9\", 3 );");
  ASSERT_EQ(sink_.Texts().size(), 1u);
  EXPECT_EQ(sink_.Texts()[0], "sorvan.ScanProgress( 1, 2, \"caf\xc3\xa9\", 3 );");
}

// Five calls leave two texts: a repeated state is not sent again, and the self-update screen is
// refused while the wait screen is up.
TEST_F(PageScriptsTest, TheWaitScreenGuard) {
  scripts_.ShowWait(false);  // not shown: nothing to hide
  scripts_.ShowWait(true);
  scripts_.ShowWait(true);  // already shown
  scripts_.StartClientUpdate(true);  // refused while waiting
  EXPECT_FALSE(scripts_.IsClientUpdateShown());
  scripts_.ShowWait(false);
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"ShowWait(true);", "ShowWait(false);"}));
}

// The mirror case: while the self-update screen is shown, ShowWait(true) is dropped, and its
// repeated start is not sent.
TEST_F(PageScriptsTest, TheSelfUpdateScreenGuard) {
  scripts_.StartClientUpdate(false);
  scripts_.StartClientUpdate(true);
  EXPECT_TRUE(scripts_.IsClientUpdateShown());
  scripts_.ShowWait(true);  // refused during the self-update
  scripts_.StartClientUpdate(true);
  scripts_.StartClientUpdate(false);
  EXPECT_FALSE(scripts_.IsClientUpdateShown());
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"StartClientUpdate(true);", "StartClientUpdate(false);"}));
}

TEST(FormatString, GrowsToAnyLength) {
  // The middle lengths surround 1024: 1023 characters with the terminating null take exactly 1024
  // bytes, and 1024 characters need one more.
  for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
    const std::string text(length, 'x');
    EXPECT_EQ(FormatString("%s", text.c_str()), text) << length;
  }
  // The arguments after the long one must also come out right, giving 2007 characters.
  EXPECT_EQ(FormatString("%s-%d-%s", std::string(2000, 'a').c_str(), 42, "end"),
            std::string(2000, 'a') + "-42-end");
}

}  // namespace
}  // namespace page
