// The utilities tab with the real cleaner on a generated machine root,
// driven by the page's own controls: scans of each category with their
// details, a clean that removes what was found and nothing else, stops
// during a scan and a clean, the question before browsers are closed, and
// an exit during a clean.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_fixture.h"
#include "platform/text.h"

namespace e2e {
namespace {

// The registry keys below are opened under the current user's hive. A value of 1 under this key
// switches one cleaning item on.
constexpr wchar_t kOptions[] = L"Software\\Sorvan\\Tydra\\PPOptions\\PrivacyApplication";
constexpr wchar_t kTypedUrls[] = L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
constexpr wchar_t kRunMru[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

// Works byte by byte on UTF-8 text. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which bytes above 0x7F would be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class CleanerPageTest : public E2eTest {
 protected:
  // Everything planted here is in place before the program starts, since each test launches it
  // later from its own body. The base class goes first because it prepares the registry and server
  // settings the launch relies on.
  void SetUp() override {
    E2eTest::SetUp();
    // Only these items are on: the address bar history (Internet), the
    // temporary files (junk files) and the run history (Windows).
    for (const wchar_t* option : {L"ie8_AddBarHistory", L"jfTempFile", L"wRuncmdhis"}) SetHkcu(kOptions, option, 1);
    // The quotes here, and the quote, ampersand and brackets in the second file name below, check
    // that such characters survive the way into the page and back.
    SetHkcuText(kTypedUrls, L"url1", L"http://example.com/\"quoted\"");
    SetHkcuText(kRunMru, L"a", L"regedit\\1");
    // MRUList holds the order of the entries by their letters, so the single entry "a" needs a
    // list that reads "a".
    SetHkcuText(kRunMru, L"MRUList", L"a");
    AddFile(L"C:\\windows\\temp\\old.tmp");
    AddFile(L"C:\\windows\\temp\\odd 'name' & [b].tmp");
    // These two files lie outside the temporary folder and must outlive every clean.
    AddFile(L"C:\\keep\\notes.txt");
    AddFile(L"C:\\users\\" + root_.root().userName() + L"\\Documents\\letter.txt");
  }
  void TearDown() override {
    E2eTest::TearDown();
    // Only a positive id may reach kill: 0 would signal the test's own process group and -1, a
    // failed fork, every process it may signal. The waitpid collects the killed child so no zombie
    // stays behind.
    if (browser_ > 0) {
      ::kill(browser_, SIGKILL);
      ::waitpid(browser_, nullptr, 0);
    }
  }

  void SetHkcu(const std::wstring& key, const std::wstring& name, uint32_t value) {
    ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, key, name, plat::RegValue::Dword(value)));
  }
  void SetHkcuText(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, key, name, plat::RegValue::String(value)));
  }
  bool HasHkcuValue(const std::wstring& key, const std::wstring& name) {
    // Reopened first, so that the answer comes from what the program saved and not from the hive
    // the test loaded earlier.
    root_.Reopen();
    return root_.root().registry().QueryValue(plat::HiveId::CurrentUser, key, name).has_value();
  }
  void AddFile(const std::wstring& windowsPath, const std::string& bytes = "junk") {
    const auto host = root_.Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << bytes;
  }
  // Many temporary files, so a scan or a clean lasts long enough to stop.
  void AddManyTemporaryFiles(int count) {
    const auto folder = root_.Host(L"C:\\windows\\temp\\many");
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that closes at the end of its own statement, so even 20000 files
    // never hold more than one descriptor here.
    for (int i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".tmp")) << "x";
  }
  // Every file of the folder, as lower-cased Windows paths.
  std::set<std::string> Files(const std::wstring& folder = L"C:\\") {
    std::set<std::string> files;
    const auto drive = root_.Host(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
      if (!entry.is_regular_file()) continue;
      // With the folder "C:\", the host file windows/temp/old.tmp becomes
      // "c:\windows\temp\old.tmp". The folder is joined on as it was given, so it must end with a
      // backslash.
      std::string relative = std::filesystem::relative(entry.path(), drive).string();
      std::replace(relative.begin(), relative.end(), '/', '\\');
      files.insert(lower(plat::toUtf8(folder) + relative));
    }
    return files;
  }

  void OpenUtilities() {
    LaunchToReadyPage({"/NOSTARTSCAN"});
    page().Evaluate("document.querySelector('#tabs button[data-tab=\"utilities\"]').click()");
    // The whole log is searched, so a second call in the same test would be satisfied by the line
    // of the first.
    ASSERT_TRUE(WaitForLog("OnTabLoaded"));
  }
  // Categories are the bits 1, 2 and 4. Each box is set either way, so a mask of 2 ticks category
  // 2 and also unticks 1 and 4, whatever an earlier call left; 7 ticks all three.
  void Pick(int mask) {
    page().Evaluate("Array.prototype.forEach.call(document.querySelectorAll('#sorvan-categories tr'), function (r) {"
                    " var p = r.querySelector('.pick'); if (p) p.checked = (" + std::to_string(mask) +
                    " & Number(r.dataset.category)) !== 0; })");
  }
  void Click(const std::string& id) { page().Evaluate("document.getElementById('" + id + "').click()"); }
  std::string State() { return page().Evaluate("document.getElementById('sorvan-state').textContent").toString().toStdString(); }
  // Compares the whole text, and a text left by an earlier batch matches at once. A caller that
  // repeats a batch needs a second sign that the new one has ended.
  bool WaitForState(const std::string& state) {
    return WaitFor([&] { return State() == state; }, kStartTimeout);
  }
  // Starts (scan or clean) and waits for the batch's end and its details.
  void Run(const std::string& button, int mask, const std::string& endState) {
    Pick(mask);
    Click(button);
    ASSERT_TRUE(WaitForState(endState)) << State() << "\n" << CallsText();
    // This is that second sign: one details call is awaited for each category in the mask. If
    // three single scans left detailsSeen_ at 3, a mask of 7 has three bits set and the wait ends
    // at 6 calls.
    ASSERT_TRUE(WaitFor([&] { return DetailsCalls() >= detailsSeen_ + std::popcount(unsigned(mask)); }, kStartTimeout));
    detailsSeen_ = DetailsCalls();
  }
  int DetailsCalls() { return PageCalls("sorvan.Details").size(); }
  std::string Summary() {
    return page().Evaluate("document.getElementById('sorvan-summary').textContent").toString().toStdString();
  }
  std::string CallsText() { return page().Evaluate("JSON.stringify(window.pageCalls)").toString().toStdString(); }
  // The paths the details list of (stage, category) shows.
  std::vector<std::string> Shown(const std::string& stage, int category) {
    // Reads the path stored with each list item, not its visible text. A list that does not exist
    // gives the same empty result as a list without items.
    std::vector<std::string> paths;
    const QJsonValue value = page().Evaluate(
        "Array.prototype.map.call(document.querySelectorAll('#sorvan-details-" + stage + "-" +
        std::to_string(category) + " li'), function (li) { return li.dataset.path; })");
    for (const QJsonValue& path : value.toArray()) paths.push_back(path.toString().toStdString());
    return paths;
  }
  // The column is the class of the cell, "found" or "cleaned". A missing row or cell makes the
  // script throw, and Evaluate with it, instead of giving an empty count.
  std::string Found(int category, const char* column) {
    return page()
        .Evaluate("document.querySelector('#sorvan-categories tr[data-category=\"" + std::to_string(category) +
                  "\"] ." + column + "').textContent")
        .toString()
        .toStdString();
  }
  // Internet Explorer, running from the machine root as Wine runs it.
  void StartBrowser() {
    // The child alone gets the WINEPREFIX that ties it to this root. Both exec steps keep the
    // process id, so browser_ is the sleeping process itself, under the browser's name. If execl
    // fails, _exit ends the child without running the test program's exit handlers.
    browser_ = ::fork();
    if (browser_ == 0) {
      ::setenv("WINEPREFIX", root_.path().c_str(), 1);
      ::execl("/bin/bash", "bash", "-c", "exec -a 'C:\\Program Files\\Internet Explorer\\iexplore.exe' sleep 300",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(browser_, 0);
  }
  // Counts by the beginning of the first argument, so other popups, such as the one about a failed
  // software scan, do not disturb the count.
  size_t BrowserQuestions() {
    size_t count = 0;
    for (const QJsonValue& call : PageCalls("ShowPopup"))
      if (call.toArray()[0].toString().startsWith("Web browsers must be closed")) ++count;
    return count;
  }
  // With WNOHANG, waitpid gives 0 while the child lives. The first call after its end collects it,
  // and later calls give -1, so the answer stays false.
  bool BrowserRunning() { return ::waitpid(browser_, nullptr, WNOHANG) == 0; }
  void ClickPopupButton(const std::string& caption) {
    // When no button has exactly this caption, the click on the missing first element throws, so a
    // wrong caption cannot pass unnoticed.
    page().Evaluate("Array.prototype.slice.call(document.querySelectorAll('#popup-buttons button'))"
                    ".filter(function (b) { return b.textContent === '" + caption + "'; })[0].click()");
  }

  // The number of details calls that finished runs have already accounted for.
  int detailsSeen_ = 0;
  // 0 means there is no child process to end in TearDown.
  pid_t browser_ = 0;
};

TEST_F(CleanerPageTest, EachCategoryIsScannedAndShownAndTheCleanRemovesExactlyWhatWasFound) {
  OpenUtilities();
  const auto user = lower(plat::toUtf8(root_.root().userName()));
  Run("sorvan-scan", 1, "Scan finished.");
  EXPECT_EQ(Found(1, "found"), "1");
  EXPECT_EQ(Shown("scan", 1).size(), 1u);
  Run("sorvan-scan", 2, "Scan finished.");
  // The program's own temporary files are junk too.
  const auto junk = Shown("scan", 2);
  for (const char* planted : {"C:\\windows\\temp\\old.tmp", "C:\\windows\\temp\\odd 'name' & [b].tmp"})
    EXPECT_NE(std::find(junk.begin(), junk.end(), planted), junk.end()) << planted << "\n" << CallsText();
  // Compared with the length of the list and not a fixed number, because the program's own files
  // add to the two planted ones.
  EXPECT_EQ(Found(2, "found"), std::to_string(junk.size()));
  Run("sorvan-scan", 4, "Scan finished.");
  EXPECT_FALSE(Shown("scan", 4).empty());

  Run("sorvan-scan", 7, "Scan finished.");
  std::set<std::string> reported;
  int found = 0;
  for (int category : {1, 2, 4}) {
    // Lower-cased to match the form in which Files returns its paths.
    for (const auto& path : Shown("scan", category)) reported.insert(lower(path));
    found += std::stoi(Found(category, "found"));
  }
  EXPECT_EQ(Summary(), std::to_string(found) + " found.");
  // Taken before the clean, which empties the scan lists this count comes from.
  const size_t junkFound = Shown("scan", 2).size();
  const auto before = Files();
  Run("sorvan-clean", 7, "Clean finished.");
  EXPECT_EQ(Found(2, "cleaned"), std::to_string(junkFound));
  EXPECT_EQ(Shown("clean", 2).size(), junkFound);
  // The page tells the true counts once: what the clean removed, in place of
  // what the scan found.
  int cleaned = 0;
  for (int category : {1, 2, 4}) {
    EXPECT_TRUE(Shown("scan", category).empty()) << category;
    cleaned += std::stoi(Found(category, "cleaned"));
  }
  EXPECT_GT(cleaned, 0);
  EXPECT_EQ(Summary(), std::to_string(cleaned) + " cleaned.");

  const auto after = Files();
  // The two loops check both directions: a file that vanished must have been reported, and a
  // reported path must be gone. An entry that names no file passes the second loop anyway, so the
  // registry values are checked on their own below.
  for (const auto& file : before)
    if (!after.count(file)) { EXPECT_TRUE(reported.count(file)) << "removed without being found: " << file; }
  for (const auto& path : reported) EXPECT_FALSE(after.count(path)) << "found but kept: " << path;
  EXPECT_TRUE(after.count("c:\\keep\\notes.txt"));
  EXPECT_TRUE(after.count("c:\\users\\" + user + "\\documents\\letter.txt"));
  EXPECT_FALSE(HasHkcuValue(kTypedUrls, L"url1"));
  EXPECT_FALSE(HasHkcuValue(kRunMru, L"a"));
  // The clean must take the history values only and leave the settings in the same hive alone.
  EXPECT_TRUE(HasHkcuValue(kOptions, L"jfTempFile"));
}

TEST_F(CleanerPageTest, CancelStopsAScanAndAClean) {
  AddManyTemporaryFiles(20000);
  OpenUtilities();
  Pick(2);
  // Both clicks run in one script, so the scan cannot finish during a round trip between the test
  // and the page.
  page().Evaluate("document.getElementById('sorvan-scan').click(); document.getElementById('sorvan-cancel').click()");
  ASSERT_TRUE(WaitForState("Scan stopped.")) << State() << "\n" << CallsText();

  // A complete scan is needed again, as the one above was stopped and the clean works from what
  // was found.
  Run("sorvan-scan", 2, "Scan finished.");
  const auto before = Files(L"C:\\windows\\temp\\");
  // The timer runs in the page and gives the clean 20 ms to get going before the stop.
  page().Evaluate("document.getElementById('sorvan-clean').click();"
                  "setTimeout(function () { document.getElementById('sorvan-cancel').click(); }, 20)");
  ASSERT_TRUE(WaitForState("Clean stopped.")) << State() << "\n" << CallsText();
  const auto after = Files(L"C:\\windows\\temp\\");
  // A remaining file shows that the stop came part way; the loop below shows that nothing new
  // appeared.
  EXPECT_FALSE(after.empty()) << "the stop came after the whole clean";
  for (const auto& file : after) EXPECT_TRUE(before.count(file)) << file;
  EXPECT_TRUE(Files().count("c:\\keep\\notes.txt"));
}

TEST_F(CleanerPageTest, TheBrowserQuestionIsAnsweredInThePage) {
  StartBrowser();
  OpenUtilities();
  // The first software scan of a new machine fails against the stand-in and
  // says so in a popup; while that one is shown the question would be
  // dropped (and answered "no" at once), so it is closed first.
  if (WaitFor([&] { return PageCalls("ShowPopup").size() == 1; }, 20s)) {
    page().Evaluate("document.getElementById('popup-close').click()");
    std::this_thread::sleep_for(1s);  // the popup's closing gap
  }
  Pick(1);
  Click("sorvan-scan");
  ASSERT_TRUE(WaitFor([&] { return BrowserQuestions() == 1; }, kStartTimeout)) << CallsText();
  ClickPopupButton("Cancel");
  ASSERT_TRUE(WaitForState("Scan finished.")) << CallsText();
  // Refusing the question cancels the scan, yet the page still ends at "Scan finished.".
  EXPECT_EQ(PageCalls("sorvan.CancelScan").size(), 1);
  EXPECT_TRUE(BrowserRunning());

  std::this_thread::sleep_for(1s);  // the popup's closing gap
  Click("sorvan-scan");
  ASSERT_TRUE(WaitFor([&] { return BrowserQuestions() == 2; }, kStartTimeout)) << CallsText();
  ClickPopupButton("OK");
  // The state still reads "Scan finished." from the first scan, so only the second ScanEnd call
  // proves that this one is over.
  ASSERT_TRUE(WaitFor([&] { return State() == "Scan finished." && PageCalls("sorvan.ScanEnd").size() == 2; },
                      kStartTimeout))
      << CallsText();
  EXPECT_EQ(PageCalls("sorvan.CancelScan").size(), 1);
  EXPECT_TRUE(WaitFor([&] { return !BrowserRunning(); }, kStartTimeout)) << "the browser was not closed";
  // The child has been collected by BrowserRunning, and its id may be reused, so TearDown must not
  // signal it.
  browser_ = 0;
  EXPECT_TRUE(WaitFor([&] { return Shown("scan", 1).size() == 1; }, kStartTimeout));
}

TEST_F(CleanerPageTest, ExitDuringACleanEndsInTime) {
  AddManyTemporaryFiles(20000);
  OpenUtilities();
  Run("sorvan-scan", 2, "Scan finished.");
  Click("sorvan-clean");
  // Waits until the program has reported the start of the clean, so that the signal arrives during
  // it.
  ASSERT_TRUE(WaitFor([&] { return PageCalls("sorvan.StartBatchClean").size() == 1; }, kStartTimeout));
  program_->Signal(SIGTERM);
  const auto code = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "a running clean kept the program from ending";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace e2e
