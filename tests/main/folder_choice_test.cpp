// Choosing the download folder ("getupdpath") with a scripted dialog: what it
// opens on, what a choice stores and sends, and what it refuses and how the
// page is told; the page told of a stored folder given up at start.
#include <gtest/gtest.h>

#include <mutex>

#include "base/download_folder.h"
#include "base/settings.h"
#include "page/business_flow.h"
#include "platform/machine_root.h"
#include "platform/manual_ui_thread.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "recording_sink.h"
#include "service/core_properties.h"
#include "support/temp_root.h"

namespace page {
namespace {

namespace fs = std::filesystem;

// Answers every dialog with `answer` (nullopt: cancelled) and keeps what it
// was opened on.
class ScriptedDialog : public shell::FolderDialog {
 public:
  // Calls `chosen` before it returns, so a choice has been stored or refused by the time
  // OnGUICmdInvoked comes back.
  void BrowseForFolder(const fs::path& initialFolder, const std::vector<fs::path>& places, Chosen chosen) override {
    opened.push_back(initialFolder);
    drives = places;
    chosen(answer);
  }
  void Beep() override { ++beeps; }

  // Empty at first, so a test that never sets it cancels every dialog.
  std::optional<fs::path> answer;
  std::vector<fs::path> opened;
  std::vector<fs::path> drives;
  int beeps = 0;
};

std::string strings(int id) {
  switch (id) {
    case IDS_DOWNLOAD_FOLDER_REFUSED: return "refused %s: %s; kept %s";
    case IDS_FOLDER_NOT_ON_A_DRIVE: return "not on a drive";
    case IDS_FOLDER_NOT_WRITABLE: return "not writable";
    case IDS_FOLDER_NAME_NOT_ALLOWED: return "name not allowed";
    case IDS_DOWNLOAD_FOLDER_SWITCHED: return "gave up %s; now %s";
    case IDS_OK: return "OK";
    default: return "";
  }
}

class FolderChoiceTest : public ::testing::Test {
 protected:
  FolderChoiceTest() { popups_.OnPageReady(); }
  ~FolderChoiceTest() override { popups_.ReleasePopups(); }

  // The settings are read through a process-wide instance, not through the flow, so this shows
  // what was really stored.
  std::string Stored() { return CoreProperties::GetInstance()->GetDownloadFolder(); }
  std::vector<std::string> Popups() {
    std::vector<std::string> popups;
    for (const auto& text : sink_.Texts())
      if (text.rfind("ShowPopup(", 0) == 0) popups.push_back(text);
    return popups;
  }
  // Answers the popup shown and lets its gap pass.
  void Answer() {
    popups_.SetPopupResult(kPopupYes);
    ui_.Advance(std::chrono::milliseconds(kPopupGapMs));
  }

  testing_support::TempRoot root_;
  plat::ManualUiThread ui_;
  RecordingSink sink_;
  PageScripts scripts_{sink_};
  PagePopups popups_{scripts_, ui_, strings, {}};
  // Must stay above flow_, which receives its address through shellWith.
  ScriptedDialog dialog_;
  BusinessFlowHandler flow_{scripts_, popups_, ui_, shellWith(&dialog_)};

 private:
  // Static because it runs while flow_ is being built and needs nothing but its argument.
  static ShellServices shellWith(shell::FolderDialog* dialog) {
    ShellServices shell;
    shell.restartAsAdmin = [] {};
    shell.setTaskbarButton = [](bool) {};
    shell.folderDialog = dialog;
    return shell;
  }
};

TEST_F(FolderChoiceTest, AFolderInsideTheRootIsStoredWindowsStyleAndSent) {
  // The literal is split after \xa9 because a hex escape takes in all the hex digits that follow,
  // and the "c" of "chargements" is one.
  const fs::path folder = root_.Host(L"C:\\users\\Public\\Documents") / "T\xc3\xa9l\xc3\xa9" "chargements";
  fs::create_directories(folder);
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  dialog_.answer = folder;
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  ASSERT_EQ(dialog_.opened.size(), 1u);
  // Both sides are made canonical, so links in the path of the temporary root cannot make the same
  // folder look different.
  EXPECT_EQ(fs::canonical(dialog_.opened[0]), fs::canonical(root_.Host(L"C:\\users\\Public")));
  const std::string windows = "C:\\users\\Public\\Documents\\T\xc3\xa9l\xc3\xa9" "chargements";
  EXPECT_EQ(Stored(), windows);
  // The stored path has single backslashes, but the script doubles them, since it carries the path
  // inside a quoted string.
  EXPECT_EQ(sink_.Texts(), std::vector<std::string>{
                             R"(SetSettingsValue("downpath", "C:\\users\\Public\\Documents\\T)"
                             "\xc3\xa9l\xc3\xa9" R"(chargements");)"});
  // Opened again, the dialog starts on the new folder.
  dialog_.answer.reset();
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  EXPECT_EQ(fs::canonical(dialog_.opened[1]), fs::canonical(folder));
}

TEST_F(FolderChoiceTest, CancelAndFoldersOutsideTheRootChangeNothing) {
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  dialog_.answer.reset();
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  // Cancelling is no refusal, so it makes no sound.
  EXPECT_EQ(dialog_.beeps, 0);

  const fs::path outside = root_.path().parent_path();
  // By its name this link lies on drive C:, but it leads out of the root. It has to be judged by
  // where it ends.
  const fs::path link = root_.Host(L"C:\\users\\Public") / "elsewhere";
  fs::create_directory_symlink(outside, link);
  // Four ways to be on no drive: the folder above the root, the link to it, the root itself and
  // its folder of drive links. The last two are inside the root but below none of its drives.
  for (const fs::path& folder : {outside, link, root_.path(), root_.path() / "dosdevices"}) {
    dialog_.answer = folder;
    flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  }
  EXPECT_EQ(dialog_.beeps, 4);
  EXPECT_EQ(Stored(), "C:\\users\\Public");
  // Each refusal shows the folder in use again and tells why, one popup at a time.
  size_t settings = 0;
  for (const auto& text : sink_.Texts())
    if (text.rfind("SetSettingsValue(", 0) == 0) {
      EXPECT_EQ(text, R"(SetSettingsValue("downpath", "C:\\users\\Public");)");
      ++settings;
    }
  EXPECT_EQ(settings, 4u);
  // The refusals queue up: after i answers exactly i + 1 popups have been shown.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Popups().size(), static_cast<size_t>(i + 1));
    // Four backslashes in the literal are two in the script and one in the path.
    EXPECT_NE(Popups().back().find(": not on a drive; kept C:\\\\users\\\\Public"), std::string::npos)
        << Popups().back();
    Answer();
  }
  EXPECT_NE(Popups()[0].find("refused " + outside.string() + ":"), std::string::npos) << Popups()[0];
}

TEST_F(FolderChoiceTest, AFolderThatCannotBeWrittenIsRefusedAndThePageToldWhy) {
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  // A file stands where a folder is needed, so writing below it fails for any user, even one whom
  // permission bits would not stop.
  root_.WriteFile(L"C:\\not-a-folder", "a file");
  // From the dialog and from the settings tab alike.
  dialog_.answer = root_.Host(L"C:\\not-a-folder");
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  EXPECT_EQ(dialog_.beeps, 1);
  // This path lies below the file, so the folder cannot be made either.
  flow_.OnChangeSettingsValue("downpath", "C:\\not-a-folder\\sub");
  EXPECT_EQ(Stored(), "C:\\users\\Public");
  // Two refusals but one popup: the second waits until the first is answered.
  ASSERT_EQ(Popups().size(), 1u);
  EXPECT_NE(Popups()[0].find("refused C:\\\\not-a-folder: not writable; kept C:\\\\users\\\\Public"),
            std::string::npos)
      << Popups()[0];
  Answer();
  ASSERT_EQ(Popups().size(), 2u);
  EXPECT_NE(Popups()[1].find("refused C:\\\\not-a-folder\\\\sub: not writable"), std::string::npos) << Popups()[1];
}

// A folder whose name Windows cannot hold (no installer could start from
// it) is refused before anything is made, and the popup says why.
TEST_F(FolderChoiceTest, AFolderNameWindowsCannotHoldIsRefusedAndThePageToldWhy) {
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  // A quotation mark, a question mark, a second colon after the drive's own and a bar.
  const char* names[] = {"C:\\q\"uote", "C:\\what?", "C:\\a:b", "C:\\a|b"};
  for (const char* name : names) flow_.OnChangeSettingsValue("downpath", name);
  EXPECT_EQ(Stored(), "C:\\users\\Public");
  for (size_t i = 0; i < std::size(names); ++i) {
    ASSERT_EQ(Popups().size(), i + 1);
    EXPECT_NE(Popups().back().find(": name not allowed; kept C:\\\\users\\\\Public"), std::string::npos)
        << Popups().back();
    Answer();
  }
  // Looks on the host for each name, since a refusal that came after the folder was made would
  // leave it behind.
  for (const char* name : {"q\"uote", "what?", "a:b", "a|b"}) EXPECT_FALSE(fs::exists(root_.path() / "drive_c" / name));
}

TEST_F(FolderChoiceTest, AStoredFolderGivenUpAtStartIsToldOnce) {
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  root_.WriteFile(L"C:\\not-a-folder", "a file");
  // Written straight into the registry, like a value left from an earlier run, so that the check
  // happens when the folder is first asked for.
  plat::Root().registry().SetValue(plat::HiveId::CurrentUser, L"Software\\Kestrane\\Quenlo",
                                   L"Quenlo Download Folder", plat::RegValue::String(L"C:\\not-a-folder"));
  // This call does more than read: it gives up the unusable folder, puts another in its place and
  // leaves the change to be told. It has to come before TellDownloadFolderSwitch.
  const std::wstring used = GetProductDownloadFolder();  // what the service does at its start
  EXPECT_EQ(Stored(), plat::toUtf8(used)) << "the settings tab shows the folder in use";
  flow_.TellDownloadFolderSwitch();
  ASSERT_EQ(Popups().size(), 1u);
  EXPECT_NE(Popups()[0].find("gave up C:\\\\not-a-folder; now "), std::string::npos) << Popups()[0];
  Answer();
  // The first call used up the news, so this one finds nothing to tell.
  flow_.TellDownloadFolderSwitch();
  EXPECT_EQ(Popups().size(), 1u) << "told once";
}

TEST_F(FolderChoiceTest, EveryDriveOfTheRootIsOfferedAndMappedBack) {
  // A Wine prefix's own drives: d: inside the root, z: the host's root.
  fs::create_directories(root_.path() / "drive_d" / "Setups");
  // The target is relative to dosdevices, so it leads to drive_d beside it.
  fs::create_directory_symlink("../drive_d", root_.path() / "dosdevices" / "d:");
  fs::create_directory_symlink("/", root_.path() / "dosdevices" / "z:");
  dialog_.answer = root_.path() / "drive_d" / "Setups";
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  // The two links made above and the root's own C:.
  ASSERT_EQ(dialog_.drives.size(), 3u);
  EXPECT_EQ(Stored(), "D:\\Setups");
  // The C: drive seen through z: is still C:.
  dialog_.answer = fs::path("/") / fs::relative(fs::canonical(root_.Host(L"C:\\users")), "/");
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  EXPECT_EQ(Stored(), "C:\\users");
}

TEST_F(FolderChoiceTest, AnUnusableStoredFolderOpensOnDriveC) {
  // Four unusable values: a long text without a drive, a drive path whose name has 300 characters
  // where common file systems stop at 255, an empty text, and a drive that the root does not have.
  for (const std::string& stored : {std::string(300, 'x'), std::string("C:\\") + std::string(300, 'y'),
                                    std::string(), std::string("Q:\\nowhere")}) {
    CoreProperties::GetInstance()->SetDownloadFolder(stored);
    // No answer is set, so each dialog is cancelled and just its starting folder counts.
    flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
    EXPECT_EQ(fs::canonical(dialog_.opened.back()), fs::canonical(root_.Host(L"C:\\"))) << stored;
  }
}

}  // namespace
}  // namespace page
