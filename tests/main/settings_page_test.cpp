// The settings tab without a browser: what the page is sent (through a
// recording sink) and what a change from the page stores in the machine
// root's user.reg.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "page/business_flow.h"
#include "platform/manual_ui_thread.h"
#include "platform/registry.h"
#include "recording_sink.h"
#include "support/failing_disk.h"
#include "support/temp_root.h"

namespace page {
namespace {

constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";

// The handler under test works on the registry of a temporary root and talks to a recording sink.
// Members are built in the order declared: scripts_ needs sink_, popups_ needs scripts_ and ui_,
// and flow_ needs them all. flow_ stays last so that it is destroyed before the vectors its
// callbacks write to.
class SettingsPageTest : public ::testing::Test {
 protected:
  // Date texts depend on the local time zone. With UTC, time 0 prints as January 01, 1970 12:00 AM
  // on any machine; tzset makes the C library take up the new TZ.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // nullopt for a missing value is what lets the change table tell "nothing stored" from a stored
  // 0.
  std::optional<uint32_t> Dword(const wchar_t* name) {
    const auto value = root_.root().registry().QueryValue(plat::HiveId::CurrentUser, kProductKey, name);
    return value ? value->asDword() : std::nullopt;
  }
  std::optional<std::wstring> String(const wchar_t* name) {
    const auto value = root_.root().registry().QueryValue(plat::HiveId::CurrentUser, kProductKey, name);
    return value ? value->asString() : std::nullopt;
  }
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
  // test that called it.
  void SetDword(const wchar_t* name, uint32_t value) {
    ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, kProductKey, name,
                                                 plat::RegValue::Dword(value)));
  }
  // The value text last sent for `key`, as the page receives it (decoded).
  std::string Sent(const std::string& key) {
    // What follows the value is `");`, three characters: in SetSettingsValue("maxdwnlds", "4");
    // the rest after the head is 4"); and cutting three leaves 4.
    const std::string head = "SetSettingsValue(\"" + key + "\", \"";
    const std::vector<std::string> texts = sink_.Texts();
    // Searches from the newest text back, as a key may have been sent several times. rfind with
    // position 0 matches only at the start of a text.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
      if (it->rfind(head, 0) == 0) return it->substr(head.size(), it->size() - head.size() - 3);
    return "<none>";
  }

  testing_support::TempRoot root_;
  plat::ManualUiThread ui_;
  RecordingSink sink_;
  PageScripts scripts_{sink_};
  PagePopups popups_{scripts_, ui_, [](int) { return std::string(); }, {}};
  ShellServices Services() {
    ShellServices services;
    services.restartAsAdmin = [] {};
    services.setTaskbarButton = [this](bool visible) { taskbar_.push_back(visible); };
    // Keeps error balloons only, so that balloons with another icon do not upset the count a test
    // expects.
    services.showBalloon = [this](const std::string&, const std::string& text, BalloonIcon icon) {
      if (icon == BalloonIcon::Error) errors_.push_back(text);
    };
    return services;
  }

  // One entry for each request, in order, so a repeated or missing request shows up as well as a
  // wrong one.
  std::vector<bool> taskbar_;
  std::vector<std::string> errors_;  // the tray's error balloons
  BusinessFlowHandler flow_{scripts_, popups_, ui_, Services()};
};

TEST_F(SettingsPageTest, AllSettingsInThePagesOrderWithTheirTexts) {
  // The values below are not the ones an empty registry would need; some lie outside the known
  // choices on purpose, to show what the page is sent then.
  SetDword(L"Install Mode", 1);
  ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, kProductKey, L"Quenlo Download Folder",
                                               plat::RegValue::String(L"C:\\a\\b")));
  SetDword(L"Hold Downloads", 1);
  SetDword(L"Download Time", 900);
  SetDword(L"Concurrent Downloads", 4);
  SetDword(L"Download Bandwidth Limit", 7);
  SetDword(L"Check for Updates", 5);
  SetDword(L"Is Updates Scheduled", 0);
  SetDword(L"Show In Menu", 0);
  SetDword(L"Autoupdate Mode", 0);
  flow_.SendAllSettings();

  std::vector<std::string> keys;
  // SetSettingsValue(" is 18 characters long, so the key starts at index 18 and runs to the next
  // quote.
  for (const auto& text : sink_.Texts()) keys.push_back(text.substr(18, text.find('"', 18) - 18));
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "installopt", "downpath", "issched", "schedtime", "lastchkdate",
                                            "nextchkdate", "maxdwnlds", "isspeedlimit", "speedlimit", "isupdchk",
                                            "updchk", "isshow", "isnotify", "machineid", "islaunch"}));
  const std::vector<std::string> texts = sink_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"(SetSettingsValue("downpath", "C:\\a\\b");)"), texts.end())
      << "the folder arrives as stored: one literal, no doubled backslashes in the value";
  // 900 is 15 * 60, hence 3:00 PM. Stored values that match no choice still give one: a limit of 7
  // is sent as choice 6, and an update interval of 5 as daily. isspeedlimit, islaunch and the last
  // check date were not stored above, so their rows show the defaults. version and machineid are
  // checked by key alone.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"installopt", "auto"},     {"issched", "true"},    {"schedtime", "3:00 PM"},
      {"lastchkdate", "Thursday, January 01, 1970 12:00 AM"},
      {"nextchkdate", "Manual"},  {"maxdwnlds", "4"},     {"isspeedlimit", "false"},
      {"speedlimit", "6"},        {"isupdchk", "false"},  {"updchk", "daily"},
      {"isshow", "false"},        {"isnotify", "manual"}, {"islaunch", "false"},
  };
  for (const auto& [key, text] : expected) EXPECT_EQ(Sent(key), text) << key;
  // Sending the settings also applies the stored 0 of Show In Menu to the taskbar button, once.
  EXPECT_EQ(taskbar_, std::vector<bool>{false});
}

TEST_F(SettingsPageTest, DownloadTimeIsTheMinuteOfTheDay) {
  // The number is 60 * hour + minute, with hour 0 printed as 12: 59 gives 12:59 AM and 720 gives
  // 12:00 PM. The last valid minute is 1439; -5 and 1440 lie outside the day and come out as
  // midnight.
  const std::vector<std::pair<int32_t, std::string>> texts = {
      {0, "12:00 AM"}, {59, "12:59 AM"}, {600, "10:00 AM"}, {720, "12:00 PM"},
      {900, "3:00 PM"}, {1439, "11:59 PM"}, {-5, "12:00 AM"}, {1440, "12:00 AM"},
  };
  for (const auto& [minute, text] : texts) {
    EXPECT_EQ(DownloadTimeText(minute), text) << minute;
    // Only minutes within the day survive the way back: the text for -5 and 1440 is 12:00 AM,
    // which parses to 0.
    if (minute >= 0 && minute < 1440) { EXPECT_EQ(ParseDownloadTime(text), minute) << text; }
  }
}

struct Change {
  std::string key;
  std::string value;
  const wchar_t* name;
  std::optional<uint32_t> stored;  // nullopt: nothing stored
};

TEST_F(SettingsPageTest, ChangesFromThePageAreStoredAsConverted) {
  // Bad numbers and times are refused and store nothing: downloads must be 1 to 10, hours 1 to 12,
  // minutes below 60. Unknown choices are converted instead: "sometimes" stores 1, "Normal" misses
  // "normal" by its case and stores 1, and speed 9 stores 500. Times become minutes, so 9:45 AM is
  // 9 * 60 + 45 = 585, and "12:30 am", taken as afternoon, is 12 * 60 + 30 = 750.
  const std::vector<Change> changes = {
      {"schedtime", "3:00 PM", L"Download Time", 900},
      {"schedtime", "12:00 AM", L"Download Time", 0},
      {"schedtime", "12:00 PM", L"Download Time", 720},
      {"schedtime", "9:45 AM", L"Download Time", 585},
      {"schedtime", "12:30 am", L"Download Time", 750},  // only "AM" is before noon
      {"schedtime", "3:00", L"Download Time", std::nullopt},
      {"schedtime", "13:00 PM", L"Download Time", std::nullopt},
      {"schedtime", "0:00 AM", L"Download Time", std::nullopt},
      {"schedtime", "3:60 PM", L"Download Time", std::nullopt},
      {"maxdwnlds", "0", L"Concurrent Downloads", std::nullopt},
      {"maxdwnlds", "11", L"Concurrent Downloads", std::nullopt},
      {"maxdwnlds", "x", L"Concurrent Downloads", std::nullopt},
      {"maxdwnlds", "10", L"Concurrent Downloads", 10},
      {"speedlimit", "9", L"Download Bandwidth Limit", 500},
      {"speedlimit", "3", L"Download Bandwidth Limit", 50},
      {"updchk", "hourly", L"Check for Updates", 1},
      {"updchk", "weekly", L"Check for Updates", 3},
      {"updchk", "monthly", L"Check for Updates", 4},
      {"isnotify", "sometimes", L"Autoupdate Mode", 1},
      {"isnotify", "manual", L"Autoupdate Mode", 0},
      {"installopt", "normal", L"Install Mode", 0},
      {"installopt", "Normal", L"Install Mode", 1},
      {"issched", "yes", L"Hold Downloads", 1},
      {"issched", "false", L"Hold Downloads", 0},
      {"isspeedlimit", "true", L"Download Bandwidth Limited", 1},
      {"version", "9", L"version", std::nullopt},
  };
  for (const Change& change : changes) {
    // Without this a refused row would find the value of an earlier one: "3:00" would see the 750
    // stored just before it.
    root_.root().registry().DeleteValue(plat::HiveId::CurrentUser, kProductKey, change.name);
    flow_.ApplySetting(change.key, change.value);
    EXPECT_EQ(Dword(change.name), change.stored) << change.key << " = " << change.value;
  }
  flow_.ApplySetting("downpath", "C:\\Downloads\\caf\xc3\xa9");
  EXPECT_EQ(String(L"Quenlo Download Folder"), L"C:\\Downloads\\caf\u00e9");
  // A folder downloads cannot be written to is refused, and the page shows the kept one again.
  const size_t sent = sink_.Texts().size();
  flow_.ApplySetting("downpath", "Q:\\nowhere");
  EXPECT_EQ(String(L"Quenlo Download Folder"), L"C:\\Downloads\\caf\u00e9");
  // One text and no more: the refusal sends this field back and nothing else.
  ASSERT_EQ(sink_.Texts().size(), sent + 1);
  // The recorded text is script source, so each backslash of the stored path appears doubled.
  EXPECT_EQ(sink_.Texts().back(), "SetSettingsValue(\"downpath\", \"C:\\\\Downloads\\\\caf\xc3\xa9\");");
}

TEST_F(SettingsPageTest, ScheduleChangesSendTheNextDateAndShowChangesTheTaskbarButton) {
  flow_.ApplySetting("isupdchk", "false");
  // The next check date goes out ahead of the changed setting itself.
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{R"(SetSettingsValue("nextchkdate", "Manual");)",
                                                     R"(SetSettingsValue("isupdchk", "false");)"}));
  flow_.ApplySetting("updchk", "daily");
  // Two texts from the first change and two from this one. Only the head of the date text is
  // compared, leaving its value open.
  ASSERT_EQ(sink_.Texts().size(), 4u);
  EXPECT_EQ(sink_.Texts()[2].rfind(R"(SetSettingsValue("nextchkdate", )", 0), 0u);
  EXPECT_EQ(sink_.Texts()[3], R"(SetSettingsValue("updchk", "daily");)");
  flow_.ApplySetting("isshow", "false");
  flow_.ApplySetting("isshow", "true");
  EXPECT_EQ(taskbar_, (std::vector<bool>{false, true}));
}

// After a change the page is sent the value in force, so a refused or
// converted value never stays in its field.
TEST_F(SettingsPageTest, ThePageIsSentTheStoredValueAfterAChange) {
  // These are the values the refused changes below must fall back to.
  SetDword(L"Concurrent Downloads", 4);
  SetDword(L"Download Time", 900);
  // The rows share one registry and build on each other: abc, 999 and -1 leave the 4 in force,
  // then 7 replaces it and is still there after the loop. Converted values come back in their
  // converted form, so speed 9, stored as 500, is shown as 6.
  const struct {
    std::string key;
    std::string value;
    std::string shown;
  } cases[] = {
      {"maxdwnlds", "abc", "4"},       {"maxdwnlds", "999", "4"},          {"maxdwnlds", "-1", "4"},
      {"maxdwnlds", "7", "7"},         {"schedtime", "3:00", "3:00 PM"},   {"schedtime", "9:00 AM", "9:00 AM"},
      {"installopt", "other", "auto"}, {"isnotify", "sometimes", "auto"}, {"speedlimit", "9", "6"},
      {"updchk", "hourly", "4hours"},  {"issched", "yes", "true"},        {"islaunch", "false", "false"},
  };
  for (const auto& c : cases) {
    const size_t before = sink_.Texts().size();
    flow_.ApplySetting(c.key, c.value);
    // Sent finds the newest text of a key, however old. Without this check the second refused
    // maxdwnlds would pass on the "4" sent for the first.
    EXPECT_GT(sink_.Texts().size(), before) << c.key << " = " << c.value;
    EXPECT_EQ(Sent(c.key), c.shown) << c.key << " = " << c.value;
  }
  EXPECT_EQ(Dword(L"Concurrent Downloads"), 7u);
  // A key the page may not change is not sent back.
  const size_t before = sink_.Texts().size();
  flow_.ApplySetting("machineid", "x");
  flow_.ApplySetting("version", "9");
  EXPECT_EQ(sink_.Texts().size(), before);
}

// A change the hive cannot take is said at once (the tray's error balloon),
// and saved once the disk takes it again.
TEST_F(SettingsPageTest, AChangeThatCannotBeSavedIsReported) {
  // A save that works comes first, to show that the balloon below is due to the failing write.
  flow_.ApplySetting("maxdwnlds", "4");
  EXPECT_TRUE(errors_.empty());
  {
    // The block limits how long the disk is full: the Flush after it must be able to write.
    testing_support::FailingDisk full;
    full.FailAt(plat::FileStep::Write, "user.reg", ENOSPC);
    flow_.ApplySetting("maxdwnlds", "6");
    EXPECT_EQ(errors_.size(), 1u);
  }
  EXPECT_TRUE(root_.root().registry().Flush());
  // Reopening before the read makes the 6 come from what Flush saved, not from a value still held
  // in memory.
  root_.Reopen();
  EXPECT_EQ(Dword(L"Concurrent Downloads"), 6u);
}

}  // namespace
}  // namespace page
