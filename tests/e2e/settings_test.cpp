// The settings tab in the real page: changes reach user.reg converted, come
// back to the page after a reload, and the download folder is chosen through
// the folder dialog (answered by the test mode).
#include <signal.h>

#include "e2e_fixture.h"
#include "x_keyboard.h"
#include "platform/text.h"

namespace e2e {
namespace {

class SettingsTest : public E2eTest {
 protected:
  void StartPage() { LaunchToReadyPage({"/NOSTARTSCAN"}); }
  // The value last sent to the page for `key`.
  std::string Sent(const std::string& key) {
    // This marker tells a key that was never sent from one sent as an empty string. The loop runs
    // through all calls without stopping, so the latest value wins.
    std::string value = "<none>";
    for (const QJsonValue& call : PageCalls("SetSettingsValue")) {
      const QJsonArray args = call.toArray();
      if (args[0].toString().toStdString() == key) value = args[1].toString().toStdString();
    }
    return value;
  }
  // The registry checks come after this wait, once the program has ended. A failed ASSERT here
  // returns from Stop only, not from the calling test.
  void Stop() {
    program_->Signal(SIGTERM);
    ASSERT_TRUE(program_->WaitForExit(kExitTimeout).has_value());
  }
};

TEST_F(SettingsTest, ChangesReachUserRegAndComeBackToThePage) {
  // Set before the launch so that the page's first value comes from it: 0 minutes after midnight
  // is shown as 12:00 AM.
  SetRegistryDword(L"Download Time", 0);
  StartPage();
  ASSERT_TRUE(WaitFor([&] { return Sent("islaunch") != "<none>"; }, kStartTimeout));
  EXPECT_EQ(Sent("schedtime"), "12:00 AM");

  page().Evaluate("kiv.OnChangeSettingsValue('schedtime', '3:00 PM')");
  page().Evaluate("kiv.OnChangeSettingsValue('maxdwnlds', '7')");
  // 11 is expected to be refused, leaving the 7 from the call before in both the page and the
  // registry.
  page().Evaluate("kiv.OnChangeSettingsValue('maxdwnlds', '11')");
  // The backslashes are unescaped twice, by C++ and then by JavaScript, so four here become one in
  // the path.
  page().Evaluate("kiv.OnChangeSettingsValue('downpath', 'C:\\\\Users\\\\ann\\\\Downloads')");
  page().Evaluate("location.reload()");
  // A reload discards the page's script state, so window.pageCalls may not exist yet; the && turns
  // that into false and the wait goes on.
  ASSERT_TRUE(WaitFor(
      [&] { return page().Evaluate("window.pageCalls && window.pageCalls.length > 15").toBool(); }, kStartTimeout));
  EXPECT_EQ(Sent("schedtime"), "3:00 PM");
  EXPECT_EQ(Sent("maxdwnlds"), "7");
  EXPECT_EQ(Sent("downpath"), "C:\\Users\\ann\\Downloads");

  Stop();
  // The time is stored as minutes since midnight: 3:00 PM is 15 * 60 = 900.
  EXPECT_EQ(RegistryValue(L"Download Time"), plat::RegValue::Dword(900));
  EXPECT_EQ(RegistryValue(L"Concurrent Downloads"), plat::RegValue::Dword(7));
  EXPECT_EQ(RegistryValue(L"Quenlo Download Folder"), plat::RegValue::String(L"C:\\Users\\ann\\Downloads"));
}

TEST_F(SettingsTest, TheFolderDialogChoosesTheDownloadFolder) {
  // The name holds é and ô as UTF-8 bytes, so the test also covers the conversion to the wide
  // string compared in the registry at the end.
  const std::filesystem::path folder = root_.Host(L"C:\\users\\Public") / "D\xc3\xa9p\xc3\xb4t";
  std::filesystem::create_directories(folder);
  AnswerFolderDialog(folder);
  StartPage();
  page().Evaluate("document.getElementById('choose-folder').click()");
  ASSERT_TRUE(WaitFor([&] { return Sent("downpath") != ""; }, kStartTimeout));
  EXPECT_EQ(Sent("downpath"), "C:\\users\\Public\\D\xc3\xa9p\xc3\xb4t");
  ASSERT_EQ(FolderDialogs().size(), 1u);

  // A folder outside the machine root is refused: a beep, nothing changes.
  AnswerFolderDialog(root_.path().parent_path());
  page().Evaluate("document.getElementById('choose-folder').click()");
  // Entry 0 is left from the first choice. The second click adds entry 1, which matches the folder
  // chosen before and not the new answer, and then the beep as entry 2. Waiting for all three
  // makes both indexes below valid.
  ASSERT_TRUE(WaitFor([&] { return FolderDialogs().size() == 3; }, kStartTimeout));
  EXPECT_EQ(FolderDialogs()[2], "beep");
  EXPECT_EQ(std::filesystem::canonical(FolderDialogs()[1]), std::filesystem::canonical(folder));
  EXPECT_EQ(Sent("downpath"), "C:\\users\\Public\\D\xc3\xa9p\xc3\xb4t");
  Stop();
  EXPECT_EQ(RegistryValue(L"Quenlo Download Folder"), plat::RegValue::String(L"C:\\users\\Public\\D\u00e9p\u00f4t"));
}

TEST_F(SettingsTest, F1InThePageAsksForTheTutorial) {
  StartPage();
  // The page must have the focus before the key is pressed, or F1 might not reach it.
  ASSERT_TRUE(WaitFor([&] { return page().Evaluate("document.hasFocus()").toBool(); }, kStartTimeout));
  ASSERT_TRUE(PressKey(kKeyF1));
  EXPECT_TRUE(WaitFor(
      [&] {
        const QJsonArray calls = PageCalls("DisplayTutorial");
        // Only the latest call counts, and its first argument must be true.
        return !calls.isEmpty() && calls.last().toArray()[0].toBool();
      },
      kStartTimeout));
}

}  // namespace
}  // namespace e2e
