// Choosing the download folder ("getupdpath") with a scripted dialog: what it
// opens on, what a choice stores and sends, and what it refuses.
#include <gtest/gtest.h>

#include <mutex>

#include "core/core_properties.h"
#include "page/business_flow.h"
#include "platform/manual_ui_thread.h"
#include "platform/text.h"
#include "recording_sink.h"
#include "support/temp_root.h"

namespace page {
namespace {

namespace fs = std::filesystem;

// Answers every dialog with `answer` (nullopt: cancelled) and keeps what it
// was opened on.
class ScriptedDialog : public shell::FolderDialog {
 public:
  void BrowseForFolder(const fs::path& initialFolder, const std::vector<fs::path>& places, Chosen chosen) override {
    opened.push_back(initialFolder);
    drives = places;
    chosen(answer);
  }
  void Beep() override { ++beeps; }

  std::optional<fs::path> answer;
  std::vector<fs::path> opened;
  std::vector<fs::path> drives;
  int beeps = 0;
};

class FolderChoiceTest : public ::testing::Test {
 protected:
  std::string Stored() { return CoreProperties::GetInstance()->GetDownloadFolder(); }

  testing_support::TempRoot root_;
  plat::ManualUiThread ui_;
  RecordingSink sink_;
  PageScripts scripts_{sink_};
  PagePopups popups_{scripts_, ui_, [](int) { return std::string(); }, {}};
  ScriptedDialog dialog_;
  BusinessFlowHandler flow_{scripts_, popups_, ui_, ShellServices{[] {}, [](bool) {}, &dialog_}};
};

TEST_F(FolderChoiceTest, AFolderInsideTheRootIsStoredWindowsStyleAndSent) {
  const fs::path folder = root_.Host(L"C:\\users\\Public\\Documents") / "T\xc3\xa9l\xc3\xa9" "chargements";
  fs::create_directories(folder);
  CoreProperties::GetInstance()->SetDownloadFolder("C:\\users\\Public");
  dialog_.answer = folder;
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  ASSERT_EQ(dialog_.opened.size(), 1u);
  EXPECT_EQ(fs::canonical(dialog_.opened[0]), fs::canonical(root_.Host(L"C:\\users\\Public")));
  const std::string windows = "C:\\users\\Public\\Documents\\T\xc3\xa9l\xc3\xa9" "chargements";
  EXPECT_EQ(Stored(), windows);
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
  EXPECT_EQ(dialog_.beeps, 0);

  const fs::path outside = root_.path().parent_path();
  const fs::path link = root_.Host(L"C:\\users\\Public") / "elsewhere";
  fs::create_directory_symlink(outside, link);
  for (const fs::path& folder : {outside, link, root_.path(), root_.path() / "dosdevices"}) {
    dialog_.answer = folder;
    flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  }
  EXPECT_EQ(dialog_.beeps, 4);
  EXPECT_EQ(Stored(), "C:\\users\\Public");
  EXPECT_TRUE(sink_.Texts().empty());
}

TEST_F(FolderChoiceTest, EveryDriveOfTheRootIsOfferedAndMappedBack) {
  // A Wine prefix's own drives: d: inside the root, z: the host's root.
  fs::create_directories(root_.path() / "drive_d" / "Setups");
  fs::create_directory_symlink("../drive_d", root_.path() / "dosdevices" / "d:");
  fs::create_directory_symlink("/", root_.path() / "dosdevices" / "z:");
  dialog_.answer = root_.path() / "drive_d" / "Setups";
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  ASSERT_EQ(dialog_.drives.size(), 3u);
  EXPECT_EQ(Stored(), "D:\\Setups");
  // The C: drive seen through z: is still C:.
  dialog_.answer = fs::path("/") / fs::relative(fs::canonical(root_.Host(L"C:\\users")), "/");
  flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
  EXPECT_EQ(Stored(), "C:\\users");
}

TEST_F(FolderChoiceTest, AnUnusableStoredFolderOpensOnDriveC) {
  for (const std::string& stored : {std::string(300, 'x'), std::string("C:\\") + std::string(300, 'y'),
                                    std::string(), std::string("Q:\\nowhere")}) {
    CoreProperties::GetInstance()->SetDownloadFolder(stored);
    flow_.OnGUICmdInvoked(GuiCommand::GetUpdPath);
    EXPECT_EQ(fs::canonical(dialog_.opened.back()), fs::canonical(root_.Host(L"C:\\"))) << stored;
  }
}

}  // namespace
}  // namespace page
