// The setup download: the download component's rules, the rename into the
// dated setup name and the start through the shell.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "cleaner/setup_download.h"
#include "cleaner/system_helpers.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/download_component.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "standin.h"

namespace fs = std::filesystem;

namespace {

// Writes the bytes it is given for any address, or fails; can hold a
// download until released.
struct FakeComponent : plat::DownloadComponent {
  bool IsConnected() override { return online; }
  bool Download(std::wstring_view url, std::wstring_view path) override {
    // Recorded before the component can fail, so urls counts attempts and not successes.
    urls.push_back(std::wstring(url));
    events.push_back(L"download");
    if (hold) {
      // Tells the test that the download is under way, then blocks until it is released. A promise
      // can be fulfilled only once, so one component can hold a single download.
      started.set_value();
      release.get_future().wait();
    }
    if (!works) return false;
    // The path is a Windows path and is mapped to its place under the test's root. The temporary
    // stream closes the file at the end of the statement, before the caller can rename it.
    std::ofstream(root->temp().Host(std::wstring(path))) << bytes;
    return true;
  }
  // Set by the fixture before the component is installed; Download needs it to find the place to
  // write.
  testing_support::CleanerRoot* root = nullptr;
  bool online = true, works = true, hold = false;
  std::string bytes = "MZ new setup";
  void SetOption(std::wstring_view name, std::wstring_view value) override {
    events.push_back(std::wstring(name) + L"=" + std::wstring(value));
  }
  std::vector<std::wstring> urls;
  std::vector<std::wstring> events;  // options set and downloads, in order
  std::promise<void> started, release;
};

// Starts a harmless script in place of the setup, and records the call.
struct RecordingOpener : plat::ShellOpener {
  plat::StartResult Open(std::wstring_view path, std::wstring_view arguments) override {
    // Path and arguments are joined with "|" so that a test can compare both in one string. Failed
    // starts are recorded as well.
    opened.push_back(std::wstring(path) + L"|" + std::wstring(arguments));
    // An empty result stands for a start that failed.
    if (fails) return {};
    // Starts the script laid down by the fixture whatever path was asked for, so the downloaded
    // bytes are never run.
    return plat::StartProcess(L"C:\\ok.sh", L"");
  }
  std::vector<std::wstring> opened;
  bool fails = false;
};

class SetupDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    component->root = &root;
    plat::SetDownloadComponent(component);
    plat::SetShellOpener(opener);
    plat::SetClock(clock);
    root.AddFile(L"C:\\ok.sh", "#!/bin/sh\nexit 0\n");
    // The script is started as a real process of the host, which needs the execute permission that
    // a newly written file lacks.
    fs::permissions(root.temp().Host(L"C:\\ok.sh"), fs::perms::owner_exec, fs::perm_options::add);
    // Asked for only once the root is in place, as the folder is a path on that machine.
    folder = tydra::GetAppDataFolder();
  }
  void TearDown() override {
    plat::SetDownloadComponent(nullptr);
    plat::SetShellOpener(nullptr);
    plat::SetClock(nullptr);
  }
  // A missing file reads as an empty string, so comparing with the expected content also proves
  // that the file exists.
  std::string Read(const std::wstring& path) {
    std::ifstream in(root.temp().Host(path));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing_support::CleanerRoot root;
  std::shared_ptr<FakeComponent> component = std::make_shared<FakeComponent>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  // The setup's file name carries the day, so the fixed clock makes it predictable: month, day and
  // year give 11_14_2023.
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1700000000);  // 14 Nov 2023
  std::wstring folder;
};

// The download goes to update.tmp first and then takes the dated name, replacing the file already
// there. The second argument, true, is what adds the /verysilent argument to the start.
TEST_F(SetupDownloadTest, ADownloadReplacesTheOldSetupOfTheDayAndStartsIt) {
  const std::wstring setup = folder + L"\\productSetup_Setup_11_14_2023.exe";
  root.AddFile(setup, "MZ old setup");
  EXPECT_EQ(tydra::DownloadAndRunSetup(L"https://127.0.0.1/setup.exe", true), 1);
  EXPECT_EQ(Read(setup), "MZ new setup");
  EXPECT_FALSE(plat::PathExists(folder + L"\\update.tmp"));
  EXPECT_EQ(opener->opened, std::vector<std::wstring>{setup + L"|/verysilent"});
  // The progress window's title names the download, then the setup.
  EXPECT_EQ(component->events,
            (std::vector<std::wstring>{L"Title=Downloading Setup", L"download", L"Title=Setup"}));
}

// Another scheme than http or https, or being offline, ends the call before the component is asked
// to download. Only the last case gets that far, hence one address in urls for four calls.
TEST_F(SetupDownloadTest, FailuresStartNothingAndSayZero) {
  const std::wstring stale = folder + L"\\productSetup_Setup_11_14_2023.exe";
  const struct {
    const char* what;
    std::wstring url;
    bool online, works;
  } cases[] = {
      {"not a web address", L"file:///C:/windows/notepad.exe", true, true},
      {"ftp", L"ftp://127.0.0.1/setup.exe", true, true},
      {"offline", L"http://127.0.0.1/setup.exe", false, true},
      {"download fails", L"http://127.0.0.1/setup.exe", true, false},
  };
  root.AddFile(stale, "MZ old setup");
  for (const auto& c : cases) {
    component->online = c.online;
    component->works = c.works;
    EXPECT_EQ(tydra::DownloadAndRunSetup(c.url, false), 0) << c.what;
    // A failure leaves the day's older setup as it was, and opened stays empty, so that file is
    // not started in place of the new one.
    EXPECT_EQ(Read(stale), "MZ old setup") << c.what;
  }
  EXPECT_EQ(component->urls.size(), 1u);  // only the one that was allowed to try
  EXPECT_TRUE(opener->opened.empty());

  component->works = true;
  // The download now succeeds and only the start fails, which must give 0 as well.
  opener->fails = true;
  EXPECT_EQ(tydra::DownloadAndRunSetup(L"http://127.0.0.1/setup.exe", false), 0);
}

TEST_F(SetupDownloadTest, AFailedRenameNeverOffersTheOlderSetup) {
  const std::wstring setup = folder + L"\\productSetup_Setup_11_14_2023.exe";
  // A file inside a folder of the setup's name makes that name a non-empty folder, which the
  // rename cannot replace.
  root.AddFile(setup + L"\\in the way", "a folder holds the name");
  EXPECT_TRUE(tydra::DownloadSetupFile(true, L"http://127.0.0.1/setup.exe", false).empty());
  EXPECT_EQ(tydra::DownloadAndRunSetup(L"http://127.0.0.1/setup.exe", false), 0);
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(SetupDownloadTest, AHiddenDownloadKeepsTheTemporaryFile) {
  // The third argument is the only difference from the calls above. With it set, the file is
  // fetched but not renamed, and the empty result says that there is no setup to start.
  EXPECT_TRUE(tydra::DownloadSetupFile(true, L"http://127.0.0.1/setup.exe", true).empty());
  EXPECT_EQ(Read(folder + L"\\update.tmp"), "MZ new setup");
}

TEST_F(SetupDownloadTest, ASecondCallWhileOneRunsReturnsAtOnce) {
  component->hold = true;
  // The async policy is needed: a deferred call would not run until get(), and the wait on the
  // next line would never end.
  auto first = std::async(std::launch::async, [] { return tydra::DownloadSetupFile(true, L"http://127.0.0.1/a", false); });
  // Makes sure the first call is inside the component before the second is made; otherwise either
  // of them could come first.
  component->started.get_future().wait();
  EXPECT_TRUE(tydra::DownloadSetupFile(true, L"http://127.0.0.1/b", false).empty());
  // Must come before get(), which waits for the first call to finish. The checks before it are
  // EXPECT and not ASSERT, as leaving the test early would skip the release and block in the
  // future's destructor.
  component->release.set_value();
  EXPECT_FALSE(first.get().empty());
  // Read only after get(), when the other thread no longer writes to the list. The second address
  // is missing, so that call never reached the component.
  EXPECT_EQ(component->urls, std::vector<std::wstring>{L"http://127.0.0.1/a"});
}

}  // namespace

namespace {

// Reports a connection whatever the state of the host's network, since the server runs within the
// test.
struct Online : plat::ConnectionState {
  bool IsOnline() override { return true; }
};

// The host's component against the stand-in download server.
class SetupDownloadServerTest : public SetupDownloadTest {
 protected:
  void SetUp() override {
    SetupDownloadTest::SetUp();
    // Undoes the base fixture's choice of component, so the host's own one does the download. The
    // recording opener and the fixed clock stay.
    plat::SetDownloadComponent(nullptr);
    plat::SetConnectionState(std::make_shared<Online>());
    // Start has to give a positive number. If it does not, the ASSERT ends the test before its
    // body runs.
    ASSERT_GT(server.Start(), 0);
  }
  void TearDown() override {
    // Removes what this fixture added before the base fixture removes its own.
    plat::SetConnectionState(nullptr);
    SetupDownloadTest::TearDown();
  }
  std::wstring Url(const std::string& name) { return plat::fromUtf8(server.downloads().Url(name)); }

  standin::Server server;
};

TEST_F(SetupDownloadServerTest, TheSetupIsDownloadedAndStarted) {
  server.downloads().AddFile("setup.exe", {"MZ from the server"});
  EXPECT_EQ(tydra::DownloadAndRunSetup(Url("setup.exe"), false), 1);
  EXPECT_EQ(Read(folder + L"\\productSetup_Setup_11_14_2023.exe"), "MZ from the server");
  // Only the number of starts is checked here; the path and arguments are covered by the test with
  // the recording component.
  EXPECT_EQ(opener->opened.size(), 1u);
}

TEST_F(SetupDownloadServerTest, AMissingFileOrADroppedConnectionIsAFailure) {
  EXPECT_EQ(tydra::DownloadAndRunSetup(Url("missing.exe"), false), 0);
  server.downloads().AddFile("setup.exe", {std::string(100000, 'x')});
  // The connection ends after 1000 of the 100000 bytes, so a part of the file arrives. It must
  // count as a failure and not as a short setup.
  server.downloads().DropAfter("setup.exe", 1000);
  EXPECT_EQ(tydra::DownloadAndRunSetup(Url("setup.exe"), false), 0);
  // Covers both failures: neither the missing file nor the partial one may end up under the
  // setup's name.
  EXPECT_FALSE(plat::PathExists(folder + L"\\productSetup_Setup_11_14_2023.exe"));
  EXPECT_TRUE(opener->opened.empty());
}

}  // namespace
