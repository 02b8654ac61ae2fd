/*
 * Builds the surroundings of each end-to-end test and watches the real program from outside. SetUp
 * writes settings into the registry of a temporary root, a launch saves them and starts the
 * program on that root, and ConnectToPage then attaches to its page through the claimed debugging
 * port. What the program does is read back from files under the root, from the reopened registry
 * and from the call records kept in the page. WaitFor polls such checks against a deadline, so a
 * test must launch and connect before it uses page().
 */
#include "e2e_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"

namespace e2e {
namespace {

// The product's key under the current user, which all the registry helpers of the fixture work on.
constexpr wchar_t kProductKey[] = L"Software\\Kestrane\\Quenlo";

// A file that cannot be opened gives an empty string, so callers may poll for one the program has
// yet to write.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log file's place among the others. The program names each file after the
// second it started, "wicklog_%Y%m%d-%H%M%S.txt", and one started in the same
// second as an earlier one "<that name>-2.txt", "-3", ... (the scan rolls the
// log over several times in a second). By name alone "-2" would come before
// the first file and "-10" before "-2".
std::pair<std::string, int> logFileOrder(const std::filesystem::path& file) {
  // The stamp is 23 characters long, so a suffix starts with the '-' at index 23.
  // "wicklog_20260101-000000-10" gives the pair of the first 23 characters and 10.
  constexpr size_t kStampLength = std::string_view("wicklog_20260101-000000").size();
  const std::string stem = file.stem().string();
  int number = 0;
  if (stem.size() > kStampLength + 1 && stem[kStampLength] == '-') {
    const char* end = stem.data() + stem.size();
    const auto [at, error] = std::from_chars(stem.data() + kStampLength + 1, end, number);
    // The rest must be a number to its last character; otherwise the whole stem is kept as the
    // name.
    if (error == std::errc() && at == end) return {stem.substr(0, kStampLength), number};
  }
  // A file without a suffix counts as number 1 and so sorts before "-2".
  return {stem, 1};
}

}  // namespace

void E2eTest::SetUp() {
  // The server must be running first, because the addresses stored below contain its base URL.
  ASSERT_GT(server_.Start(), 0);
  ASSERT_GT(debugPort_.port(), 0);
  // The CA server is the stand-in's, and it refuses the start-up exchange:
  // the start page stays the one set here.
  SetRegistryString(L"ClientLink URL", plat::fromUtf8(server_.BaseUrl() + "/cgi-bin/wickcheck.fcgi"));
  // The count is far higher than the requests a test makes, so in practice the refusal lasts for
  // the whole test.
  server_.FailNext("/cgi-bin/wickcheck.fcgi", 503, 1000000);
  SetUiUrl(StartUrl());
  ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, kProductKey, L"Generate Log File",
                                               plat::RegValue::Dword(1)));
  std::ofstream(root_.path() / "connection") << "online\n";
  logFolder_ = root_.Host(L"C:\\users\\" + root_.root().userName() + L"\\Documents\\Kestrane logs");
}

void E2eTest::TearDown() {
  // The debugging connection is closed before the program is ended. The output and the log are
  // printed in between, and only for a failed test.
  page_.reset();
  if (HasFailure()) {
    std::cerr << "---- program output ----\n" << readFile(ScratchPath("program.out"));
    std::cerr << "---- diagnostic log ----\n" << Log();
  }
  program_.reset();
}

std::filesystem::path E2eTest::ScratchPath(const std::string& name) const { return root_.path() / name; }

Program::Options E2eTest::Options(const std::vector<std::string>& arguments) const {
  Program::Options options;
  options.arguments = arguments;
  // The same root is passed as the test mode's folder and, below, as the prefix, home and
  // temporary folder, which keeps the program's files inside it.
  options.arguments.push_back("--test-mode=" + root_.path().string());
  options.output = ScratchPath("program.out");
  options.environment = {
      {"WINEPREFIX", root_.path().string()},
      {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
      {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(debugPort_.port())},
      // Containers often give /dev/shm little room.
      {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage"},
      {"QT_QPA_PLATFORM", "xcb"},
      {"XDG_RUNTIME_DIR", root_.path().string()},
      {"HOME", root_.path().string()},
      {"TMPDIR", root_.path().string()},
  };
  // Applied last, so a test's own value replaces a default of the same name.
  for (const auto& [name, value] : environment_) options.environment[name] = value;
  return options;
}

// The program reads the hives as it starts: what the test set is saved first.
Program& E2eTest::Launch(const std::vector<std::string>& arguments) {
  root_.root().registry().Flush();
  // The new Program is constructed before the assignment lets go of an earlier one.
  program_ = std::make_unique<Program>(Options(arguments));
  return *program_;
}

// The caller owns this instance, and program_ and page_ stay as they are. It shares the root, the
// output file and the debugging port with the first.
std::unique_ptr<Program> E2eTest::LaunchAnother(const std::vector<std::string>& arguments) {
  root_.root().registry().Flush();
  return std::make_unique<Program>(Options(arguments));
}

void E2eTest::LaunchToReadyPage(const std::vector<std::string>& arguments) {
  Launch(arguments);
  // The connection must come first, since the last check below evaluates a script through page().
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  ASSERT_TRUE(WaitFor([&] { return page().Evaluate("document.readyState === 'complete'").toBool(); }, kStartTimeout));
}

CdpClient& E2eTest::ConnectToPage(const std::string& prefix) {
  // Dropped before the new attempt, so a failed connection leaves no old page behind.
  page_.reset();
  page_ = CdpClient::Connect(
      debugPort_.port(),
      [&](const QJsonObject& target) { return target.value("url").toString().toStdString().rfind(prefix, 0) == 0; },
      kStartTimeout);
  return *page_;
}

void E2eTest::SetUiUrl(const std::string& url) { SetRegistryString(L"UI URL", plat::fromUtf8(url)); }

// Changes the registry held by the test; the next launch saves it for the program to read.
void E2eTest::SetRegistryString(const std::wstring& name, const std::wstring& value) {
  ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, kProductKey, name,
                                               plat::RegValue::String(value)));
}

void E2eTest::SetRegistryDword(const std::wstring& name, uint32_t value) {
  ASSERT_TRUE(root_.root().registry().SetValue(plat::HiveId::CurrentUser, kProductKey, name,
                                               plat::RegValue::Dword(value)));
}

std::optional<plat::RegValue> E2eTest::RegistryValue(const std::wstring& name) {
  // Reopened so that the value is the one the program saved and not the test's earlier copy.
  root_.Reopen();
  return root_.root().registry().QueryValue(plat::HiveId::CurrentUser, kProductKey, name);
}

void E2eTest::DeleteRegistryValue(const std::wstring& name) {
  root_.root().registry().DeleteValue(plat::HiveId::CurrentUser, kProductKey, name);
}

std::string E2eTest::Log() const {
  std::string text;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With the error code, a folder that does not exist yet yields no entries instead of an
  // exception, so the log simply reads as empty.
  for (const auto& entry : std::filesystem::directory_iterator(logFolder_, ec)) files.push_back(entry.path());
  // The directory gives its entries in no particular order.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return logFileOrder(a) < logFileOrder(b); });
  for (const auto& file : files) text += readFile(file);
  return text;
}

bool E2eTest::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  // Reads every log file again at each check, so a line from an earlier launch in the same test
  // counts as well.
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> E2eTest::Lines(const std::string& name) const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(ScratchPath(name)));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> E2eTest::Messages() const { return Lines("messages.txt"); }
std::vector<std::string> E2eTest::Opened() const { return Lines("opened.txt"); }
std::vector<std::string> E2eTest::FolderDialogs() const { return Lines("folder-dialog.txt"); }

void E2eTest::AnswerFolderDialog(const std::filesystem::path& folder) const {
  // Truncating replaces an answer that is still there, and an empty path leaves just an empty
  // line.
  std::ofstream(ScratchPath("folder-answer.txt"), std::ios::trunc) << folder.string() << '\n';
}

bool E2eTest::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string lastError;
  for (;;) {
    try {
      // Asked before the deadline is looked at, so the condition is checked at least once, even
      // with a timeout of zero.
      if (done()) return true;
    } catch (const std::runtime_error& error) {
      lastError = error.what();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!lastError.empty()) ADD_FAILURE() << "the last check failed with: " << lastError;
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

QJsonArray E2eTest::PageCalls(const std::string& function) {
  // The page turns the matching records into JSON text, which is parsed here into one inner array
  // of arguments for each call. Two calls f(1) and f(2, 'a') give [[1],[2,"a"]], and no calls give
  // an empty array.
  const QJsonValue text = page().Evaluate(
      "JSON.stringify(window.pageCalls.filter(function (c) { return c.fn === '" + function +
      "'; }).map(function (c) { return c.args; }))");
  return QJsonDocument::fromJson(text.toString().toUtf8()).array();
}

}  // namespace e2e
