// The update road through the real page: a fixture machine with an
// out-of-date product, scanned at start, updated from the page's button
// with the page answering the question, downloaded with progress, installed
// by a small installer script, scanned up to date and uninstalled. Also: an
// exit and a lost display in the middle of a download, a scheduled
// background scan after the first one, and the self-update's installer
// outliving the program.
#include <signal.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e_fixture.h"
#include "platform/text.h"
#include "support/fake_wine.h"
#include "support/machine_fixture.h"
#include "support/pe_builder.h"
#include "support/real_installers.h"
#include "support/virtual_display.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kProgram[] = L"C:\\Program Files\\Notepad2\\Notepad2.exe";
constexpr wchar_t kUninstaller[] = L"C:\\Program Files\\Notepad2\\uninstall.exe";
constexpr wchar_t kStaged[] = L"C:\\Staging\\Notepad2.exe";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProductRoadTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // The CA server takes this machine's uploads: the failure on demand
    // that the fixture set is used up here.
    server_.FailNext("/cgi-bin/wickcheck.fcgi", 503, 1);
    httplib::Client(server_.BaseUrl()).Get("/cgi-bin/wickcheck.fcgi");
    environment_["PATH"] = testing_support::PathWithFakeWine(root_.path());
  }

  // Notepad2 4.1.24 with its uninstaller, the catalogue's 4.2.25 waiting in
  // a staging folder, and an installer of `size` bytes that copies it in.
  void MakeMachine(size_t size) {
    testing_support::MachineFixture machine(root_);
    machine.AddProgram(kProgram, L"", L"4.1.24");
    machine.AddProgram(kStaged, L"", L"4.2.25");
    root_.WriteFile(kUninstaller, "#!/bin/sh\nrm -f \"" + root_.Host(kProgram).string() + "\"\n" +
                                      machine.RemoveUninstallEntryCommand(L"Notepad2") + "\nexit 0\n");
    fs::permissions(root_.Host(kUninstaller), fs::perms::owner_all, fs::perm_options::add);
    machine.AddUninstallEntry(L"Notepad2", {{L"DisplayName", testing_support::Sz(L"Notepad2")},
                                            {L"InstallLocation", testing_support::Sz(L"C:\\Program Files\\Notepad2")},
                                            {L"UninstallString", testing_support::Sz(L"\"" + std::wstring(kUninstaller) +
                                                                                     L"\" /S")}});
    std::string installer = "MZ=0\ncp \"" + root_.Host(kStaged).string() + "\" \"" + root_.Host(kProgram).string() +
                            "\"\nexit 0\n#";
    installer += std::string(size > installer.size() ? size - installer.size() - 1 : 0, '.') + "\n";
    auto catalogue = server_.vexil().Catalogue();
    for (auto& entry : catalogue) {
      if (entry.executable != "notepad2.exe") continue;
      entry.downloadSize = static_cast<int32_t>(installer.size());
      entry.checksum = QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Md5)
                           .toHex()
                           .toStdString();
      entry.silentInstallable = true;
    }
    server_.vexil().SetCatalogue(catalogue);
    standin::DownloadFile file;
    file.body = installer;
    server_.downloads().AddFile("notepad2.exe", file);
    server_.downloads().SetSpeedLimit(32 * 1024);
  }

  struct Shown {
    std::string name;
    std::string installed;
    bool outOfDate = false;
  };
  // The products the page showed last, by sequence id.
  std::map<int, Shown> Products() {
    std::map<int, Shown> products;
    const QJsonArray shown = PageCalls("products");
    if (shown.isEmpty()) return products;
    for (const QJsonValue& p : shown.last().toArray()[0].toArray()) {
      const QJsonObject product = p.toObject();
      products[product.value("seq").toInt()] = {product.value("name").toString().toStdString(),
                                                product.value("installed").toString().toStdString(),
                                                product.value("outOfDate").toBool()};
    }
    return products;
  }
  // The sequence id of Notepad2 as installed first; 0 when not shown.
  int NotepadSeq() {
    for (const auto& [seq, product] : Products())
      if (product.name == "Notepad2" && product.installed == "4.1.24") return seq;
    return 0;
  }
  // The scan has ended and the page has shown the products.
  ::testing::AssertionResult WaitForScanEnd(int count) {
    if (WaitFor([&] { return PageCalls("NotifySWScanEnd").size() >= count && PageCalls("products").size() >= count; },
                60s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page saw: "
                                         << page().Evaluate("JSON.stringify(window.pageCalls)").toString().toStdString();
  }
  void ClickInRow(int seq, const std::string& button) {
    page().Evaluate("document.querySelector('#product-" + std::to_string(seq) + " button." + button + "').click()");
  }
  void ClickPopup(const std::string& caption) {
    page().Evaluate("Array.prototype.slice.call(document.querySelectorAll('#popup-buttons button'))"
                    ".filter(function (b) { return b.textContent === '" + caption + "'; })[0].click()");
  }
  // The states and progress the page was given for the product, in order
  // ("downloading", "progress", ...; repeated progress counted once).
  std::vector<std::string> ProductCalls(int seq) {
    std::vector<std::string> calls;
    for (const QJsonValue& value : AllCalls()) {
      const QJsonObject call = value.toObject();
      const QJsonArray args = call.value("args").toArray();
      const std::string fn = call.value("fn").toString().toStdString();
      if (args.isEmpty() || args[0].toInt() != seq) continue;
      std::string entry = fn == "SetAppStatus" ? args[1].toString().toStdString()
                          : fn == "SetAppProgressValue" ? (args[1].toInt() == 50 ? "50" : "progress")
                                                        : "";
      if (entry.empty() || (!calls.empty() && calls.back() == entry)) continue;
      calls.push_back(entry);
    }
    return calls;
  }
  std::string DebugState() {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (entry.path().filename() == "tasks.xml") out += "\ntasks.xml: " + readFile(entry.path());
      if (entry.path().string().find("Downloads") != std::string::npos && entry.is_regular_file())
        out += "\n" + entry.path().string() + " " + std::to_string(entry.file_size());
    }
    return out;
  }
  QJsonArray AllCalls() {
    return QJsonDocument::fromJson(page().Evaluate("JSON.stringify(window.pageCalls)").toString().toUtf8()).array();
  }
};

TEST_F(ProductRoadTest, ScanUpdateFromThePageInstallRescanAndUninstall) {
  MakeMachine(48 * 1024);
  LaunchToReadyPage();
  ASSERT_TRUE(WaitForScanEnd(1));
  const int seq = NotepadSeq();
  ASSERT_NE(seq, 0) << page().Evaluate("JSON.stringify(window.pageProducts)").toString().toStdString();
  EXPECT_TRUE(Products()[seq].outOfDate) << "marked out of date";
  EXPECT_EQ(page().Evaluate("document.querySelector('#product-" + std::to_string(seq) + "').className").toString(),
            "out-of-date");

  // The question: cancelled, nothing is asked of the catalogue service.
  ClickInRow(seq, "update");
  ASSERT_TRUE(WaitFor([&] { return PageCalls("ShowPopup").size() == 1; }, 30s));
  EXPECT_EQ(PageCalls("ShowPopup")[0].toArray()[0].toString().toStdString().rfind(
                "Notepad2 can be installed automatically.", 0),
            0u);
  ClickPopup("Cancel");
  ASSERT_TRUE(WaitForLog("KivBridge::OnPopupClosed answer=16"));
  // Asked again and answered yes: downloaded and installed.
  ClickInRow(seq, "update");
  ASSERT_TRUE(WaitFor([&] { return PageCalls("ShowPopup").size() == 2; }, 30s));
  ClickPopup("Yes");
  ASSERT_TRUE(WaitFor([&] { return ProductCalls(seq).size() >= 1 && ProductCalls(seq).back() == "installed"; }, 90s))
      << ::testing::PrintToString(ProductCalls(seq)) << DebugState();
  EXPECT_EQ(ProductCalls(seq), (std::vector<std::string>{"downloading", "progress", "installing", "50", "installed"}));
  EXPECT_EQ(page().Evaluate("document.querySelector('#product-" + std::to_string(seq) + " .progress').textContent")
                .toString(),
            "installed")
      << "the Progress cell shows the product's last state, not the install's 50%";
  EXPECT_EQ(readFile(root_.Host(kProgram)), readFile(root_.Host(kStaged)));
  const auto requests = server_.tasks().Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.find("op=DLNINST") != std::string::npos; }),
            1)
      << "cancelled once, then asked for as download and install";

  // The rescan from the page finds it up to date.
  page().Evaluate("document.getElementById('scan').click()");
  ASSERT_TRUE(WaitForScanEnd(2));
  ASSERT_EQ(Products().count(seq), 1u);
  EXPECT_FALSE(Products()[seq].outOfDate);
  EXPECT_EQ(Products()[seq].installed, "4.2.25");

  // The uninstall.
  ClickInRow(seq, "uninstall");
  ASSERT_TRUE(WaitFor([&] { return ProductCalls(seq).back() == "uninstalled"; }, 60s))
      << ::testing::PrintToString(ProductCalls(seq));
  EXPECT_FALSE(fs::exists(root_.Host(kProgram)));
  const std::vector<std::string> calls = ProductCalls(seq);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"uninstalling", "uninstalled"}));
}

// Ways the program ends in the middle of a download: the tray's Exit
// (asked by SIGTERM), and its display going away (an X server that ends, a
// remote session that drops), where Qt ends the process by exit(1).
struct Ending {
  const char* name;
  bool displayLost;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class EndingDuringADownloadTest : public ProductRoadTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingDuringADownloadTest, EndsInTimeAsExitDoesAndKeepsTheDownloadInTheTaskFile) {
  // The program's own display, which the test may take away.
  testing_support::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  environment_["DISPLAY"] = display.name();
  MakeMachine(4 * 1024 * 1024);
  LaunchToReadyPage();
  ASSERT_TRUE(WaitForScanEnd(1));
  const int seq = NotepadSeq();
  ASSERT_NE(seq, 0);
  ClickInRow(seq, "update");
  ASSERT_TRUE(WaitFor([&] { return PageCalls("ShowPopup").size() == 1; }, 30s));
  ClickPopup("Yes");
  ASSERT_TRUE(WaitFor([&] { return !PageCalls("SetAppProgressValue").isEmpty(); }, 60s));

  if (GetParam().displayLost) display.Kill(SIGTERM);
  else program_->Signal(SIGTERM);
  const auto code = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "the program did not end in time";
  if (GetParam().displayLost) {
    EXPECT_NE(*code, 0) << "a lost display is no chosen end";
    EXPECT_LT(*code, 128) << "ended by signal " << *code - 128;
    EXPECT_NE(Log().find("Shell: the program ends by exit() during its run"), std::string::npos);
  } else {
    EXPECT_EQ(*code, 0);
  }
  std::string tasks;
  for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
    if (entry.path().filename() == "tasks.xml") tasks = readFile(entry.path());
  EXPECT_NE(tasks.find("notepad2.exe"), std::string::npos) << tasks;
  // The last log file ends with its "Log End" line, and nothing follows it.
  std::string log = Log();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  const std::string lastLine = log.substr(log.rfind('\n') + 1);
  EXPECT_NE(lastLine.find(": Log End"), std::string::npos) << lastLine;
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingDuringADownloadTest,
                         ::testing::Values(Ending{"Exit", false}, Ending{"DisplayLost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductRoadTest, AScheduledBackgroundScanAfterTheFirstOneRuns) {
  SetRegistryDword(L"Check for Updates", 5);
  SetRegistryDword(L"Custom Interval", 3);
  LaunchToReadyPage();
  ASSERT_TRUE(WaitForScanEnd(1));
  ASSERT_TRUE(WaitFor([&] { return PageCalls("NotifySWScanStart").size() >= 2; }, 60s))
      << "the background scan was postponed";
  ASSERT_TRUE(WaitForScanEnd(2));
  // The background scan left the tab alone.
  int scanningTabs = 0;
  for (const QJsonValue& call : PageCalls("LoadTab"))
    if (call.toArray()[0].toString() == "scanning") ++scanningTabs;
  EXPECT_EQ(scanningTabs, 1);
}

// The road with real installers on a prefix that Wine made in the test's
// folder: Fernwick Notes 1.0.0, a MinGW-built program packed by wixl, is
// installed by Wine's msiexec; the stand-in's catalogue file offers 1.1.0 as
// a real package. The first scan finds 1.0.0 (its version resource and the
// Uninstall entry the package wrote), Update downloads 1.1.0 (its digest
// checked) and installs it with "msiexec /i <file> /qn" through Wine, the
// rescan reports 1.1.0, and Uninstall runs the product's own command
// through Wine: its entry holds the maintenance run "MsiExec.exe /I{...}
// /qn", which is run as the removal "/X{...} /qn": the files and the entry
// go, and the next scan no longer lists it.
class WineRoadTest : public ProductRoadTest {
 protected:
  static constexpr char kUpgradeCode[] = "6B0E7A44-2F1C-4C5E-9E39-0A6F9B1F0A00";

  void SetUp() override {
    const std::string missing = testing_support::MissingInstallerTools();
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    // In the prefix's drive C, where Wine's msiexec finds the first package.
    const fs::path offer = root_.path() / "drive_c" / "offer";
    const fs::path first =
        testing_support::BuildMsi(offer, "Fernwick Notes", "fernwick.exe", "1.0.0", kUpgradeCode, 0, 'I');
    firstProgram_ = readFile(offer / "fernwick.exe");
    testing_support::BuildMsi(offer, "Fernwick Notes", "fernwick.exe", "1.1.0", kUpgradeCode, 0, 'I');
    nextProgram_ = readFile(offer / "fernwick.exe");
    ASSERT_NE(firstProgram_, nextProgram_);
    ASSERT_TRUE(testing_support::MakeWinePrefix(root_.path()));
    ASSERT_EQ(testing_support::RunOnPrefix(
                  root_.path(), {"wine", "msiexec", "/i", testing_support::WindowsPathOnPrefix(root_.path(), first), "/qn"}),
              0);
    ASSERT_EQ(readFile(root_.Host(kFernwick)), firstProgram_);
    root_.Reopen();
    ProductRoadTest::SetUp();
    environment_.erase("PATH");  // Wine itself runs the installers
    std::ofstream(offer / "catalogue.xml")
        << "<?xml version=\"1.0\"?>\n<catalogue>\n  <product executable=\"fernwick.exe\" name=\"Fernwick Notes\" "
           "version=\"1.1.0\" productId=\"501\" versionId=\"7\" installer=\"fernwick-1.1.0.msi\" silent=\"/qn\" "
           "autoUpdate=\"false\"/>\n</catalogue>\n";
    ASSERT_EQ(server_.UseCatalogueFile((offer / "catalogue.xml").string()), "");
  }
  int FernwickSeq() {
    for (const auto& [seq, product] : Products())
      if (product.name == "Fernwick Notes") return seq;
    return 0;
  }
  bool UninstallEntryExists() {
    return root_.root().registry().KeyExists(plat::HiveId::LocalMachine,
                                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fernwick Notes");
  }

  static constexpr wchar_t kFernwick[] = L"C:\\Program Files\\Fernwick Notes\\fernwick.exe";
  std::string firstProgram_;
  std::string nextProgram_;
};

TEST_F(WineRoadTest, InstallUpdateRescanAndUninstallThroughWine) {
  LaunchToReadyPage();
  ASSERT_TRUE(WaitForScanEnd(1));
  const int seq = FernwickSeq();
  ASSERT_NE(seq, 0) << page().Evaluate("JSON.stringify(window.pageProducts)").toString().toStdString();
  EXPECT_EQ(Products()[seq].installed.rfind("1.0.0", 0), 0u) << Products()[seq].installed;
  EXPECT_TRUE(Products()[seq].outOfDate);
  EXPECT_TRUE(UninstallEntryExists());

  // The update, answered yes: downloaded, installed through Wine's msiexec.
  ClickInRow(seq, "update");
  ASSERT_TRUE(WaitFor([&] { return PageCalls("ShowPopup").size() == 1; }, 30s));
  EXPECT_EQ(PageCalls("ShowPopup")[0].toArray()[0].toString().toStdString().rfind(
                "Fernwick Notes can be installed automatically.", 0),
            0u);
  ClickPopup("Yes");
  ASSERT_TRUE(WaitFor([&] { return !ProductCalls(seq).empty() && ProductCalls(seq).back() == "installed"; }, 180s))
      << ::testing::PrintToString(ProductCalls(seq)) << DebugState();
  const std::vector<std::string> updateCalls = ProductCalls(seq);
  EXPECT_EQ(updateCalls.front(), "downloading");
  EXPECT_NE(std::find(updateCalls.begin(), updateCalls.end(), "installing"), updateCalls.end());
  EXPECT_EQ(readFile(root_.Host(kFernwick)), nextProgram_);
  const auto downloads = server_.downloads().Requests();
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.back().name, "fernwick-1.1.0.msi");

  // The rescan reads the version Wine's msiexec installed.
  page().Evaluate("document.getElementById('scan').click()");
  ASSERT_TRUE(WaitForScanEnd(2));
  ASSERT_EQ(Products().count(seq), 1u);
  EXPECT_EQ(Products()[seq].installed.rfind("1.1.0", 0), 0u) << Products()[seq].installed;
  EXPECT_FALSE(Products()[seq].outOfDate);

  // The uninstall runs the package's own command through Wine.
  ClickInRow(seq, "uninstall");
  ASSERT_TRUE(WaitFor([&] { return !ProductCalls(seq).empty() && ProductCalls(seq).back() == "uninstalled"; }, 120s))
      << ::testing::PrintToString(ProductCalls(seq)) << "\n" << Log();
  EXPECT_FALSE(fs::exists(root_.Host(kFernwick)));
  EXPECT_FALSE(UninstallEntryExists());
  page().Evaluate("document.getElementById('scan').click()");
  ASSERT_TRUE(WaitForScanEnd(3));
  EXPECT_EQ(FernwickSeq(), 0) << "no longer listed";
}

// Installers built by MinGW-w64 and run by Wine end with whole 32-bit exit
// codes, which the program judges whole (through the exit-code relay, also
// from its installed copy): Notepad2's installer ends with 1603 (a failure,
// which Wine alone would hand over as 67) and changes nothing; 7-Zip's puts
// the new version in place and ends with 3010 (done, a restart wanted, which
// Wine alone would hand over as 194, a failure).
class ExitCodeRoadTest : public ProductRoadTest {
 protected:
  void SetUp() override {
    const std::string missing = testing_support::MissingInstallerTools();
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    ASSERT_TRUE(testing_support::MakeWinePrefix(root_.path()));
    root_.Reopen();
    ProductRoadTest::SetUp();
    environment_.erase("PATH");  // Wine itself runs the installers
  }

  // The product installed at `program` in `installed`, the catalogue's
  // `offered` staged, and its installer: a Windows program that copies the
  // staged one in place when `copies`, and ends with `code`.
  void AddProduct(const std::string& executable, const std::wstring& name, const std::wstring& program,
                  const std::wstring& installed, const std::wstring& offered, bool copies, uint32_t code) {
    testing_support::MachineFixture machine(root_);
    const std::wstring staged = L"C:\\Staging\\" + plat::fromUtf8(executable);
    machine.AddProgram(program, L"", installed);
    machine.AddProgram(staged, L"", offered);
    machine.AddUninstallEntry(name, {{L"DisplayName", testing_support::Sz(name)},
                                     {L"UninstallString", testing_support::Sz(L"\"" + program + L"\" /uninstall")}});
    const auto cText = [](const std::wstring& path) {
      std::string text;
      for (const char c : plat::toUtf8(path)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return "L\"" + text + "\"";
    };
    const std::string copy =
        copies ? "  if (!CopyFileW(" + cText(staged) + ", " + cText(program) + ", FALSE)) return 1;\n" : "";
    const auto installer = testing_support::CompileProgram(
        "", {}, "#include <windows.h>\nint main(void) {\n" + copy + "  return (int)" + std::to_string(code) + "u;\n}\n");
    ASSERT_TRUE(installer.has_value());
    auto catalogue = server_.vexil().Catalogue();
    for (auto& entry : catalogue) {
      if (entry.executable != executable) continue;
      entry.downloadSize = static_cast<int32_t>(installer->size());
      entry.checksum = QCryptographicHash::hash(QByteArray::fromStdString(*installer), QCryptographicHash::Md5)
                           .toHex()
                           .toStdString();
      entry.silentInstallable = true;
    }
    server_.vexil().SetCatalogue(catalogue);
    standin::DownloadFile file;
    file.body = *installer;
    server_.downloads().AddFile(executable, file);
  }
  int SeqOf(const std::string& name) {
    for (const auto& [seq, product] : Products())
      if (product.name == name) return seq;
    return 0;
  }
  // Update from the row, answered yes.
  void Update(int seq) {
    const qsizetype popups = PageCalls("ShowPopup").size();
    ClickInRow(seq, "update");
    ASSERT_TRUE(WaitFor([&] { return PageCalls("ShowPopup").size() == popups + 1; }, 30s));
    ClickPopup("Yes");
  }
  bool PopupSays(const std::string& text) {
    for (const QJsonValue& popup : PageCalls("ShowPopup"))
      if (popup.toArray()[0].toString().toStdString().find(text) != std::string::npos) return true;
    return false;
  }

  static constexpr wchar_t kSevenZip[] = L"C:\\Program Files\\7-Zip\\7zFM.exe";
};

TEST_F(ExitCodeRoadTest, InstallersEndingWith1603And3010AreJudgedOnTheirWholeCode) {
  AddProduct("notepad2.exe", L"Notepad2", kProgram, L"4.1.24", L"4.2.25", false, 1603);
  AddProduct("7zfm.exe", L"7-Zip", kSevenZip, L"9.10", L"9.20", true, 3010);
  const std::string notepadBefore = readFile(root_.Host(kProgram));
  LaunchToReadyPage();
  ASSERT_TRUE(WaitForScanEnd(1));
  const int notepad = SeqOf("Notepad2");
  const int sevenZip = SeqOf("7-Zip");
  ASSERT_NE(notepad, 0) << page().Evaluate("JSON.stringify(window.pageProducts)").toString().toStdString();
  ASSERT_NE(sevenZip, 0) << page().Evaluate("JSON.stringify(window.pageProducts)").toString().toStdString();

  // 1603: a failure, named by its whole code; the product stays as it was.
  Update(notepad);
  ASSERT_TRUE(WaitFor([&] { return PopupSays("exit code 1603"); }, 180s))
      << page().Evaluate("JSON.stringify(window.pageCalls)").toString().toStdString() << DebugState();
  ClickPopup("OK");
  const std::vector<std::string> notepadCalls = ProductCalls(notepad);
  EXPECT_EQ(std::count(notepadCalls.begin(), notepadCalls.end(), "installed"), 0)
      << ::testing::PrintToString(notepadCalls);
  EXPECT_EQ(readFile(root_.Host(kProgram)), notepadBefore);

  // 3010: installed, a restart wanted.
  Update(sevenZip);
  ASSERT_TRUE(WaitFor([&] { return !ProductCalls(sevenZip).empty() && ProductCalls(sevenZip).back() == "installed"; },
                      180s))
      << ::testing::PrintToString(ProductCalls(sevenZip)) << DebugState();
  EXPECT_EQ(readFile(root_.Host(kSevenZip)), readFile(root_.Host(L"C:\\Staging\\7zfm.exe")));
  EXPECT_FALSE(PopupSays("exit code 3010"));
  EXPECT_FALSE(PopupSays("exit code 194"));
}

// The program's own update, automatic: its installer (a script that
// finishes after a while) is started, the program ends in order with code 0,
// and the installer outlives it.
class SelfUpdateTest : public E2eTest {};

TEST_F(SelfUpdateTest, TheInstallerOutlivesTheProgramWhichEndsInOrder) {
  environment_["PATH"] = testing_support::PathWithFakeWine(root_.path());
  const fs::path marker = root_.path() / "installer-ran";
  standin::DownloadFile setup;
  setup.body = "MZ=0\nsleep 2\necho \"$@\" > \"" + marker.string() + "\"\nexit 0\n";
  server_.downloads().AddFile("quenlo-setup.exe", setup);
  SetRegistryDword(L"Autoupdate Mode", 1);
  SetRegistryString(L"ClientUpdate URL", plat::fromUtf8(server_.BaseUrl() + "/downloads/quenlo-setup.exe"));
  Program& program = Launch({"/NOSTARTSCAN"});
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  const auto code = program.WaitForExit(kStartTimeout);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(marker)) << "the installer still runs when the program has ended";
  // The file exists from the shell's redirection on, before the text is in.
  EXPECT_TRUE(WaitFor([&] { return !readFile(marker).empty(); }, 15s));
  EXPECT_EQ(readFile(marker), "/S\n");
  const std::string log = Log();
  EXPECT_NE(log.find("OnInstallerStarting"), std::string::npos);
  EXPECT_NE(log.find("Log End"), std::string::npos);
}

}  // namespace
}  // namespace e2e
