/*
 * Drives the download manager end to end against an in-process HTTP server, with the C: drive
 * mapped to a temporary directory. A test registers files with the server, adds their URLs to the
 * manager, and waits on an observer or polls the returned handle, because transfers run on their
 * own threads. It then compares state, error text, the bytes on disk and the requests the server
 * recorded. Speed limits on the server keep transfers alive long enough to be caught in the
 * middle. The manager has to go before the server, since destroying it joins the transfers. The
 * pacer and the file name functions are also checked directly, without a transfer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/download_folder.h"
#include "base/helpers.h"
#include "base/settings.h"
#include "catalogue/download_file_name.h"
#include "catalogue/download_mgr.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/serv_core.h"
#include "standin.h"
#include "support/temp_root.h"
#include "support/wine_prefix.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kFolder[] = L"C:\\Downloads";

// Builds test bytes that reveal misplaced data. i * 31 alone would repeat every 256 bytes; the i /
// 509 term shifts the sequence at each 509-byte step, so it repeats only after 509 * 256 =
// 130,304. With seed 0, byte 1 is 31 and byte 509 is 164, where it would otherwise be 163. Two
// seeds that differ modulo 256 give different bytes at every position.
std::string pattern(size_t size, unsigned seed = 0) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 509 + seed) & 0xFF);
  return out;
}

// Takes a host path and reads in binary so the bytes compare exactly. A file that can't be opened
// reads as an empty string, so a missing file shows up as a content mismatch.
std::string readHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

standin::DownloadFile fileOf(std::string body, std::string dispositionName = "", bool ignoreRange = false) {
  standin::DownloadFile file;
  file.body = std::move(body);
  file.dispositionName = std::move(dispositionName);
  file.ignoreRange = ignoreRange;
  return file;
}

// What a download told its owner, in order.
struct Observer : DownloadObserver {
  // Guards the counters below, which transfer threads write while the test thread waits. A test
  // may read them without the lock once the transfer has ended.
  std::mutex lock;
  std::condition_variable changed;
  int progress = 0;
  // Adds up over the observer's life and is not reset by a resume, so a second ending of the same
  // record brings it to 2.
  int finished = 0;
  int64_t lastDone = 0;
  int64_t lastTotal = 0;

  void OnDownloadProgress(int64_t, int64_t done, int64_t total) override {
    std::lock_guard guard(lock);
    ++progress;
    lastDone = done;
    lastTotal = total;
  }
  void OnDownloadFinished() override {
    std::lock_guard guard(lock);
    ++finished;
    changed.notify_all();
  }
  // Waits until the running total of endings reaches count, or returns false after 30 seconds. The
  // predicate is checked before sleeping, so an ending that came before the call is not missed.
  bool WaitFinished(int count = 1) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return finished >= count; });
  }
  int Finished() {
    std::lock_guard guard(lock);
    return finished;
  }
};

// Polls every 5 ms for at least 30 seconds in the worst case. The condition is evaluated once more
// for the result, so it should have no side effects and should stay true once it becomes true.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 6000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

// For tests that can't wait on an observer, such as after Detach. A stopped record counts as ended
// although it can still be resumed.
bool Ended(const DownloadHandle& r) {
  const DownloadState s = r->GetState();
  return s == DownloadStopped || s == DownloadComplete || s == DownloadError;
}

class DownloadMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server.Start(), 0);
    // The mapped drive starts without this folder, and the listing and the planted files in the
    // tests rely on it.
    ASSERT_TRUE(plat::CreateDirectoryTree(kFolder));
    manager = std::make_unique<downloadMgr>();
    manager->SetDownloadFolder("C:\\Downloads");
  }
  void TearDown() override {
    manager.reset();  // joins every transfer before the server goes
    server.Stop();
  }

  standin::DownloadServer& files() { return server.downloads(); }
  // Reads through the host path rather than the platform layer, so the check doesn't depend on the
  // file code the manager itself uses.
  std::string FileText(const std::string& name) { return readHost(root.Host(L"C:\\Downloads\\" + plat_wide(name))); }
  // Widens byte by byte without decoding UTF-8, so it is right for ASCII names only. FolderNames
  // narrows in the same way.
  static std::wstring plat_wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  // The names in the download folder.
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& e : plat::ListDirectory(kFolder)) names.emplace_back(e.name.begin(), e.name.end());
    return names;
  }
  // Supplies a throwaway observer when the test passes none. Tests that want a download without an
  // observer call AddDownload directly.
  DownloadHandle Add(const std::string& name, std::shared_ptr<Observer> observer = nullptr) {
    return manager->AddDownload(files().Url(name), observer ? observer : std::make_shared<Observer>());
  }

  // Declared first and so destroyed last: the directory outlives the server and the manager, whose
  // transfers write into it.
  testing_support::TempRoot root;
  standin::Server server;
  std::unique_ptr<downloadMgr> manager;
  // 3 MiB, which is 3,145,728 bytes.
  const std::string body = pattern(3 << 20);
};

}  // namespace

TEST_F(DownloadMgrTest, DownloadsAFileWhole) {
  files().AddFile("setup.exe", fileOf(body));
  auto observer = std::make_shared<Observer>();
  DownloadHandle r = Add("setup.exe", observer);
  ASSERT_TRUE(observer->WaitFinished());
  EXPECT_EQ(r->GetState(), DownloadComplete);
  EXPECT_EQ(r->GetErrorText(), "");
  EXPECT_EQ(r->GetFilePath(), "C:\\Downloads\\setup.exe");
  EXPECT_EQ(r->GetTotalSize(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(FileText("setup.exe"), body);
  EXPECT_GT(observer->progress, 0);
  EXPECT_EQ(observer->lastDone, static_cast<int64_t>(body.size()));
  // One request for the whole download: the size and name come from that same response, with no
  // probe beforehand.
  ASSERT_EQ(files().Requests().size(), 1u);
  EXPECT_EQ(files().Requests()[0].userAgent, "Harlo");
  // A fresh download asks for no range; only a resume does.
  EXPECT_EQ(files().Requests()[0].range, "");
}

// Stands outside the fixture because it needs a Wine prefix in place of the plain temporary root,
// and takes the folder from the product's default instead of a fixed path.
TEST(DownloadsOnAWinePrefix, TheDefaultFolderTakesTheFile) {
  testing_support::WinePrefix prefix;
  standin::Server server;
  ASSERT_GT(server.Start(), 0);
  server.downloads().AddFile("setup.exe", fileOf("installer bytes"));
  auto manager = std::make_unique<downloadMgr>();
  manager->SetDownloadFolder(plat::toUtf8(GetProductDownloadFolder()));
  auto observer = std::make_shared<Observer>();
  DownloadHandle r = manager->AddDownload(server.downloads().Url("setup.exe"), observer);
  ASSERT_TRUE(observer->WaitFinished());
  EXPECT_EQ(r->GetErrorText(), "");
  EXPECT_EQ(r->GetState(), DownloadComplete);
  EXPECT_EQ(plat::ReadWholeFile(plat::fromUtf8(r->GetFilePath())), "installer bytes");
  EXPECT_EQ(prefix.FilesOutside(), 0u);
  // The same order as the fixture's TearDown, done by hand here.
  manager.reset();
  server.Stop();
}

TEST_F(DownloadMgrTest, PausedAndResumedFileIsByteIdentical) {
  files().AddFile("big.exe", fileOf(body));
  // At 1 MiB per second the 3 MiB body needs about three seconds, which leaves time to stop it
  // after the first 300,000 bytes.
  files().SetSpeedLimit(1 << 20);
  auto observer = std::make_shared<Observer>();
  DownloadHandle r = Add("big.exe", observer);
  ASSERT_TRUE(Eventually([&] { return r->GetBytesDone() > 300000; }));
  r->RequestStop();
  // A stop doesn't call the observer, so the running count is what tells that the transfer is
  // over. The partial file may be read only after that, when its size no longer changes.
  ASSERT_TRUE(Eventually([&] { return manager->GetRunningCount() == 0; }));
  EXPECT_EQ(r->GetState(), DownloadStopped);
  EXPECT_EQ(observer->Finished(), 0);  // a stop reports no end
  const std::string partial = FileText("big.exe");
  // Bytes counted as done must be on disk after the stop, hence the same bound as above. The upper
  // bound proves that the stop came before the end.
  ASSERT_GT(partial.size(), 300000u);
  ASSERT_LT(partial.size(), body.size());
  EXPECT_EQ(partial, body.substr(0, partial.size()));

  files().SetSpeedLimit(0);
  manager->ResumeDownload(r);
  ASSERT_TRUE(observer->WaitFinished());
  EXPECT_EQ(r->GetState(), DownloadComplete);
  EXPECT_EQ(FileText("big.exe"), body);
  EXPECT_EQ(r->GetTotalSize(), static_cast<int64_t>(body.size()));
  const auto requests = files().Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Offsets in a range start at zero, so the size on disk is also the first byte still wanted:
  // 400,000 bytes on disk would ask for "bytes=400000-".
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial.size()) + "-");
}

TEST_F(DownloadMgrTest, ResumesAfterADroppedConnection) {
  // Each case: the file drops after 1,000 bytes, then the record is resumed.
  const struct {
    const char* name;
    bool serverIgnoresRange;
  } cases[] = {{"ranged.exe", false}, {"whole.exe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files().AddFile(c.name, fileOf(body, "", c.serverIgnoresRange));
    files().DropAfter(c.name, 1000);
    auto observer = std::make_shared<Observer>();
    DownloadHandle r = Add(c.name, observer);
    // Unlike a requested stop, a dropped connection does report an ending to the observer.
    ASSERT_TRUE(observer->WaitFinished());
    EXPECT_EQ(r->GetState(), DownloadError);
    EXPECT_FALSE(r->GetErrorText().empty());
    EXPECT_EQ(FileText(c.name), body.substr(0, 1000));

    manager->ResumeDownload(r);
    // The failure was the first ending and still counts, so waiting for 1 would return at once.
    ASSERT_TRUE(observer->WaitFinished(2));
    EXPECT_EQ(r->GetState(), DownloadComplete) << r->GetErrorText();
    // A server that ignores the range sends the whole file again, which
    // replaces the part on disk instead of following it.
    EXPECT_EQ(FileText(c.name), body);
    // The request is the same in both cases; the client learns only from the reply whether the
    // range was honoured.
    EXPECT_EQ(files().Requests().back().range, "bytes=1000-");
  }
}

// Take books bytes on a shared timeline and returns when they are due. At 1,000 bytes per second,
// 500 bytes at 0 ms are due at 500, and another 500 at the same moment at 1000. At 2100 ms the
// timeline stands at 2000, so 250 bytes are due at 2250, not 2350. At 10000 ms the gap is too long
// to make up, so counting restarts from now. Times are passed in, so nothing sleeps.
TEST(SpeedPacer, EveryTransferDrawsFromOneBucket) {
  using namespace std::chrono;
  const SpeedPacer::Clock::time_point t0{seconds(1000)};
  SpeedPacer pacer;
  pacer.SetCap(1000);  // bytes per second
  const struct {
    const char* name;
    int64_t bytes;
    milliseconds at, due;
  } steps[] = {
      {"the first transfer", 500, 0ms, 500ms},
      {"a second one at the same moment waits behind it", 500, 0ms, 1000ms},
      {"the first again, on time", 1000, 1000ms, 2000ms},
      {"a little late: the pace holds", 250, 2100ms, 2250ms},
      {"after more than a second without data: afresh", 100, 10000ms, 10100ms},
  };
  // The steps share one pacer and build on each other, so their order matters.
  for (const auto& step : steps) EXPECT_EQ(pacer.Take(step.bytes, t0 + step.at), t0 + step.due) << step.name;
  // A cap of 0 means no pacing: even 1 MiB is due immediately.
  pacer.SetCap(0);
  EXPECT_EQ(pacer.Take(1 << 20, t0 + 10000ms), t0 + 10000ms);
}

TEST_F(DownloadMgrTest, TheSpeedCapIsTheTotalWhateverTheSlots) {
  // The cap is kilobytes * 1024, so 100 gives 102,400 whether there are one or four slots. Both an
  // unlimited setting and a limit of 0 give 0, which means no cap.
  const struct {
    bool limited;
    int kilobytes;
    int slots;
    int64_t cap;
  } cases[] = {
      {true, 100, 4, 102400}, {true, 100, 1, 102400}, {true, 2000, 5, 2048000},
      {false, 100, 4, 0},     {true, 0, 4, 0},
  };
  for (const auto& c : cases) {
    manager->SetBandwidth(c.limited, c.kilobytes);
    manager->SetMaxRunning(c.slots);
    EXPECT_EQ(manager->SpeedCap(), c.cap) << c.kilobytes << " KB/s over " << c.slots;
  }

  // On loopback three transfers together hold the cap (a generous bound:
  // the precise figure belongs in a benchmark).
  const std::string file = pattern(100 * 1024);
  manager->SetBandwidth(true, 100);
  manager->SetMaxRunning(3);
  std::vector<std::shared_ptr<Observer>> observers;
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"capped1.exe", "capped2.exe", "capped3.exe"}) {
    files().AddFile(name, fileOf(file));
    observers.push_back(std::make_shared<Observer>());
    Add(name, observers.back());
  }
  for (const auto& observer : observers) ASSERT_TRUE(observer->WaitFinished());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(FileText("capped2.exe"), file);
  // Three files of 102,400 bytes at the cap take about 3 seconds. The 25% margin allows anything
  // from 2.4 seconds up, while a cap applied per transfer would finish in about 1 second and fail.
  EXPECT_LE(3.0 * static_cast<double>(file.size()) / seconds, 102400 * 1.25);
}

// A long run of downloads one after another: the ended transfers' threads
// are joined, so the address space stays put.
TEST_F(DownloadMgrTest, EndedTransfersLeaveNoThreadsBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep their own account of the address space";
#endif
  files().AddFile("tiny.exe", fileOf("x"));
  // Reads the VmSize line in kilobytes. substr(7) drops the label, and stoll skips the blanks and
  // stops before the unit. Gives 0 if the line isn't found.
  auto virtualKilobytes = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7));
    return 0LL;
  };
  // An ASSERT in here returns from the lambda only: the failure is recorded, but the calling loop
  // goes on.
  auto runOne = [&] {
    auto observer = std::make_shared<Observer>();
    DownloadHandle r = Add("tiny.exe", observer);
    ASSERT_TRUE(observer->WaitFinished());
    ASSERT_EQ(r->GetState(), DownloadComplete);
    ASSERT_TRUE(plat::DeleteFileAt(s2ws(r->GetFilePath())));  // the next one takes the same name
  };
  for (int i = 0; i < 10; ++i) runOne();  // the allocator's arenas settle
  const long long before = virtualKilobytes();
  for (int i = 0; i < 200; ++i) runOne();
  // An unjoined thread keeps its stack (8 MB here): 200 would hold 1.6 GB.
  EXPECT_LT(virtualKilobytes() - before, 256 * 1024);
}

TEST_F(DownloadMgrTest, RunsAtMostTheSlotsAndStartsTheNewestQueuedNext) {
  // At this rate 1 MiB takes over ten seconds, so no transfer finishes by itself and frees a slot
  // during the checks.
  files().SetSpeedLimit(100000);
  manager->SetMaxRunning(3);
  std::vector<DownloadHandle> records;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "slot" + std::to_string(i) + ".exe";
    files().AddFile(name, fileOf(pattern(1 << 20, i)));
    records.push_back(Add(name));
  }
  // Read straight after adding, without waiting: AddDownload itself decides whether a record runs
  // or queues.
  EXPECT_EQ(manager->GetRunningCount(), 3);
  EXPECT_EQ(manager->GetQueuedCount(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i]->GetState(), DownloadRunning) << i;
  // Frees one slot. Records 3 and 4 are waiting, and the later one must get it.
  records[0]->RequestStop();
  ASSERT_TRUE(Eventually([&] { return records[4]->GetState() == DownloadRunning; }));
  EXPECT_EQ(records[3]->GetState(), DownloadQueued);
  EXPECT_EQ(manager->GetRunningCount(), 3);

  // StopAll ends the running ones, keeps their partial files and starts
  // nothing more.
  manager->StopAll();
  ASSERT_TRUE(Eventually([&] { return manager->GetRunningCount() == 0; }));
  // Record 0 was stopped earlier, so these three are the ones StopAll found running. Record 3
  // never started and stays queued.
  for (int i : {1, 2, 4}) EXPECT_EQ(records[i]->GetState(), DownloadStopped) << i;
  EXPECT_EQ(records[3]->GetState(), DownloadQueued);
  EXPECT_TRUE(plat::FileExists(L"C:\\Downloads\\slot1.exe"));
  // After StopAll the manager still accepts a record, but leaves it stopped instead of queueing
  // it.
  DownloadHandle late = Add("slot0.exe");
  EXPECT_EQ(late->GetState(), DownloadStopped);
  EXPECT_EQ(manager->GetRunState(), downloadMgr::Stopped);
}

TEST_F(DownloadMgrTest, NamesFilesInsideTheFolder) {
  // The rows depend on their order, because files stay in the folder: cd5 takes "download", so cd7
  // gets copy1 and cd8 gets copy2.
  const struct {
    const char* path;        // under /downloads/
    const char* disposition; // Content-Disposition name
    const char* expected;    // the file in the folder
  } cases[] = {
      {"dir/setup.exe", "", "setup.exe"},
      {"other/setup.exe", "", "copy1-setup.exe"},  // the name is taken
      {"cd1", "Setup Tool.exe", "Setup Tool.exe"},
      {"cd2", "..\\..\\evil.exe", "evil.exe"},
      {"cd3", "/etc/x", "x"},
      {"cd4", "C:\\Windows\\system32\\drv.sys", "drv.sys"},
      {"cd5", "..", "download"},
      {"cd6", "a<b>|c?.exe", "abc.exe"},
      {"cd7", "CONIN$", "copy1-download"},  // "download" is cd5's
      {"cd8", "NUL .txt", "copy2-download"},
      {"dir/tool.exe", "", "copy1-tool.exe"},  // "Tool.EXE" is there: names compare without case
  };
  // Planted before the downloads, so the last row finds its name taken in another case. Its text
  // is checked at the end to show that it wasn't overwritten.
  root.WriteFile(L"C:\\Downloads\\Tool.EXE", "not ours");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The body is the file's own path, so reading it back shows which download wrote the file.
    files().AddFile(c.path, fileOf(c.path, c.disposition));
    auto observer = std::make_shared<Observer>();
    DownloadHandle r = Add(c.path, observer);
    ASSERT_TRUE(observer->WaitFinished());
    EXPECT_EQ(r->GetState(), DownloadComplete) << r->GetErrorText();
    EXPECT_EQ(r->GetFilePath(), std::string("C:\\Downloads\\") + c.expected);
    EXPECT_EQ(FileText(c.expected), c.path);
  }
  // A name longer than the folder takes is shortened, not a failed download.
  const std::string longName = std::string(300, 'L') + ".exe";
  files().AddFile("long", fileOf("long", longName.c_str()));
  auto observer = std::make_shared<Observer>();
  DownloadHandle r = Add("long", observer);
  ASSERT_TRUE(observer->WaitFinished());
  EXPECT_EQ(r->GetState(), DownloadComplete) << r->GetErrorText();
  // The four characters of ".exe" are kept and the stem gives way, so the name is exactly
  // kLongestFileName long.
  const std::string shortName = std::string(kLongestFileName - 4, 'L') + ".exe";
  EXPECT_EQ(r->GetFilePath(), "C:\\Downloads\\" + shortName);
  EXPECT_EQ(FileText(shortName), "long");
  // Nothing was written beside the folder, and no name was left reserved.
  std::vector<std::string> beside;
  for (const auto& e : plat::ListDirectory(L"C:\\")) beside.emplace_back(e.name.begin(), e.name.end());
  EXPECT_EQ(std::count(beside.begin(), beside.end(), "evil.exe"), 0);
  // One file per row, plus the planted Tool.EXE and the long name: 11 + 2 = 13. A leftover
  // placeholder would raise the count.
  EXPECT_EQ(FolderNames().size(), std::size(cases) + 2);
  EXPECT_EQ(FileText("Tool.EXE"), "not ours");
}

TEST_F(DownloadMgrTest, TakesNamesFromUrls) {
  // Query and fragment are cut off before the last slash is looked for, so a slash inside them
  // can't supply the name. A host without a path gives no name, and percent escapes stay as they
  // are.
  const std::pair<const char*, const char*> names[] = {
      {"http://h/a/setup.exe?x=1", "setup.exe"},
      {"http://h/get?f=a/b.exe", "get"},
      {"http://h/setup.exe?x=/../../evil.bat", "setup.exe"},
      {"http://h/setup.exe#/evil.bat", "setup.exe"},
      {"http://h/dir/", ""},
      {"http://h/dir/?name=a.exe", ""},
      {"http://h", ""},
      {"http://h?f=x.exe", ""},
      {"http://h/a%20b.exe", "a%20b.exe"},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(FileNameFromUrl(url), name) << url;
  // Only the host is decoded, %61 becoming "a"; the path keeps its escapes. A URL without a path
  // or without a scheme comes back unchanged.
  const std::pair<const char*, const char*> effective[] = {
      {"http://ex%61mple.com/a%20b.exe", "http://example.com/a%20b.exe"},
      {"http://ex%61mple.com", "http://ex%61mple.com"},
      {"no scheme%41/x", "no scheme%41/x"},
  };
  for (const auto& [url, expected] : effective) EXPECT_EQ(EffectiveUrl(url), expected) << url;
}

TEST_F(DownloadMgrTest, SanitizesServerNames) {
  // Only the part after the last slash or backslash counts. Forbidden and control characters are
  // dropped, as are trailing dots and spaces, and an empty result becomes "download". Device names
  // match without case on the part before the first dot, ignoring spaces there, so "NUL .txt" is
  // refused while "COM10" and "COM1x" pass. Superscript digits count as digits, but the acute
  // accent after LPT doesn't.
  const std::pair<const char*, const char*> cases[] = {
      {"setup.exe", "setup.exe"},   {"../x", "x"},          {"..\\..\\x.exe", "x.exe"}, {"/etc/passwd", "passwd"},
      {"", "download"},             {".", "download"},      {"..", "download"},         {"dir/", "download"},
      {"a:b*c\"d.exe", "abcd.exe"}, {"tab\there", "tabhere"}, {"setup.exe. ", "setup.exe"}, {"CON", "download"},
      {"nul.txt", "download"},      {"COM1", "download"},   {"COM10", "COM10"},         {"a%20b.exe", "a%20b.exe"},
      // Every Windows device name, whatever follows it.
      {"CONIN$", "download"}, {"conout$.log", "download"}, {"COM0", "download"}, {"LPT0.txt", "download"},
      {"COM\xC2\xB9", "download"}, {"lpt\xC2\xB3.exe", "download"}, {"NUL .txt", "download"},
      {"aux. .txt", "download"}, {"PRN.tar.gz", "download"}, {"COM", "COM"}, {"CONSOLE.exe", "CONSOLE.exe"},
      {"LPT\xC2\xB4", "LPT\xC2\xB4"}, {"COM1x", "COM1x"},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(SanitizeFileName(raw), clean) << raw;

  // A long name is shortened to fit, keeping its extension and whole characters.
  const std::string longStem(300, 's');
  EXPECT_EQ(SanitizeFileName(longStem + ".exe"), std::string(kLongestFileName - 4, 's') + ".exe");
  EXPECT_EQ(SanitizeFileName(longStem), std::string(kLongestFileName, 's'));
  std::string accented;
  while (accented.size() < 300) accented += "\xC3\xA9";  // é
  const std::string cut = SanitizeFileName("x" + accented + ".msi");
  // "x" and ".msi" use 5 bytes. With an even limit that leaves an odd number for two-byte
  // characters, so one byte goes unused and the result is one under the limit. The 6 relies on
  // kLongestFileName being even.
  EXPECT_EQ(cut, "x" + accented.substr(0, kLongestFileName - 6) + ".msi");  // not half an é
  // What follows the dot is itself longer than the limit, so it can't be kept as an extension and
  // the name is simply cut at the end.
  EXPECT_EQ(SanitizeFileName("a." + longStem), std::string("a.") + std::string(kLongestFileName - 2, 's'));
}

TEST_F(DownloadMgrTest, TwoDownloadsOfOneNameWriteTwoFiles) {
  // Each file takes about a second at this rate, so the two transfers can overlap. The seeds
  // differ, so bytes written to the wrong file would show.
  files().SetSpeedLimit(1 << 20);
  const std::string first = pattern(1 << 20, 1), second = pattern(1 << 20, 2);
  files().AddFile("a/setup.exe", fileOf(first));
  files().AddFile("b/setup.exe", fileOf(second));
  auto o1 = std::make_shared<Observer>(), o2 = std::make_shared<Observer>();
  DownloadHandle r1 = Add("a/setup.exe", o1);
  DownloadHandle r2 = Add("b/setup.exe", o2);
  ASSERT_TRUE(o1->WaitFinished());
  ASSERT_TRUE(o2->WaitFinished());
  EXPECT_EQ(r1->GetFilePath(), "C:\\Downloads\\setup.exe");
  EXPECT_EQ(r2->GetFilePath(), "C:\\Downloads\\copy1-setup.exe");
  EXPECT_EQ(FileText("setup.exe"), first);
  EXPECT_EQ(FileText("copy1-setup.exe"), second);
}

TEST_F(DownloadMgrTest, FollowsRedirectsByHand) {
  files().AddFile("real/tool.exe", fileOf("tool"));
  // The redirect also sets a cookie, which must be sent with the next request.
  files().AddRedirect("go", files().Url("real/tool.exe"), "session=42");
  files().AddRedirect("rel", "/downloads/real/tool.exe");
  files().AddRedirect("loop", "/downloads/loop");
  files().AddFile("real/", fileOf("index"));
  files().AddRedirect("slash", "/downloads/real/");
  const struct {
    const char* path;
    DownloadState state;
    const char* file;
    const char* error;
  } cases[] = {
      {"go", DownloadComplete, "C:\\Downloads\\tool.exe", ""},
      {"rel", DownloadComplete, "C:\\Downloads\\copy1-tool.exe", ""},
      {"loop", DownloadError, "", "Too many redirects"},
      {"slash", DownloadComplete, "C:\\Downloads\\download", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto observer = std::make_shared<Observer>();
    DownloadHandle r = Add(c.path, observer);
    ASSERT_TRUE(observer->WaitFinished());
    EXPECT_EQ(r->GetState(), c.state);
    EXPECT_EQ(r->GetErrorText(), c.error);
    if (*c.file) {
      EXPECT_EQ(r->GetFilePath(), c.file);
    }
  }
  const auto requests = files().Requests();
  ASSERT_GE(requests.size(), 2u);
  // Request 0 is "go" itself and request 1 is its target.
  EXPECT_EQ(requests[1].name, "real/tool.exe");
  EXPECT_EQ(requests[1].cookie, "session=42");
  // The first request plus kMaxRedirects followed ones; the next redirect ends the download with
  // an error.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& q) { return q.name == "loop"; }),
            DownloadRecord::kMaxRedirects + 1);
  // The bodies of the redirects were not kept.
  const auto names = FolderNames();
  // Compares order as well, so it relies on the listing coming back sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"copy1-tool.exe", "download", "tool.exe"}));
}

TEST_F(DownloadMgrTest, FailuresEndInStateSevenWithTheirText) {
  files().AddFile("short.exe", fileOf(body));
  // Promises 100 bytes more than the body has, so the transfer ends short.
  files().DeclareLength("short.exe", static_cast<int64_t>(body.size()) + 100);
  files().AddFile("slow.exe", fileOf(body));
  files().AddRedirect("tofile", "file:///etc/passwd");
  files().AddFile("dir/", fileOf("an index"));
  const struct {
    std::string url;
    const char* error;  // the start of the text
    // True when the URL's scheme alone rules the download out: AddDownload then returns a record
    // already in error. A redirect to such a scheme is known only after a request, so it fails
    // later and through the observer.
    bool failedAtStart;
  } cases[] = {
      {files().Url("missing.exe"), "404 Not Found", false},
      {files().Url("short.exe"), "Transferred a partial file", false},
      {files().Url("tofile"), "Unsupported protocol", false},
      {"ftp://127.0.0.1/setup.exe", "Unsupported protocol", true},
      {"file:///etc/passwd", "Unsupported protocol", true},
      {files().Url("dir/"), "Incomplete URL, no file name provided", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto observer = std::make_shared<Observer>();
    DownloadHandle r = manager->AddDownload(c.url, observer);
    if (c.failedAtStart) {
      EXPECT_EQ(r->GetState(), DownloadError);
      EXPECT_TRUE(r->FailedAtStart());
    } else {
      ASSERT_TRUE(observer->WaitFinished());
      EXPECT_FALSE(r->FailedAtStart());
    }
    EXPECT_EQ(r->GetState(), DownloadError);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves room
    // for further detail in the text.
    EXPECT_EQ(r->GetErrorText().rfind(c.error, 0), 0u) << r->GetErrorText();
  }
  // Failures before any data leave no file; the cut-short one keeps its part.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"short.exe"});

  // A stalled transfer ends too (here: below 100 KB/s for a second).
  HttpLimits limits;
  limits.lowSpeedLimit = 100000;
  limits.lowSpeedTime = 1s;
  // Set after the table above, so those cases ran with the default limits. The server then sends
  // 1,000 bytes per second, far below the required 100,000.
  manager->SetHttpLimits(limits);
  files().SetSpeedLimit(1000);
  auto observer = std::make_shared<Observer>();
  DownloadHandle stalled = Add("slow.exe", observer);
  ASSERT_TRUE(observer->WaitFinished());
  EXPECT_EQ(stalled->GetState(), DownloadError);
  EXPECT_EQ(stalled->GetErrorText().rfind("Timeout", 0), 0u) << stalled->GetErrorText();
}

TEST_F(DownloadMgrTest, DetachedObserversHearNothing) {
  files().AddFile("setup.exe", fileOf(body));
  // About a second and a half for the body, so Detach falls in the middle of the transfer.
  files().SetSpeedLimit(2 << 20);
  auto observer = std::make_shared<Observer>();
  DownloadHandle r = Add("setup.exe", observer);
  ASSERT_TRUE(Eventually([&] { return r->GetBytesDone() > 0; }));
  r->Detach();
  const int progressSeen = [&] {
    std::lock_guard guard(observer->lock);
    return observer->progress;
  }();
  files().SetSpeedLimit(0);
  // The observer no longer hears of the end, so the state is polled instead.
  ASSERT_TRUE(Eventually([&] { return Ended(r); }));
  EXPECT_EQ(r->GetState(), DownloadComplete);
  std::lock_guard guard(observer->lock);
  EXPECT_LE(observer->progress, progressSeen + 1);  // one may have been under way
  EXPECT_EQ(observer->finished, 0);
}

TEST_F(DownloadMgrTest, GoingAwayStopsTransfersAndDeletesWhatItWasAskedTo) {
  files().AddFile("keep.exe", fileOf(body));
  files().AddFile("temp.exe", fileOf(body));
  // At least 15 seconds for each file, so neither can complete before the manager is destroyed.
  files().SetSpeedLimit(200000);
  DownloadHandle keep = manager->AddDownload(files().Url("keep.exe"), {});
  // The third argument asks for the file to be deleted when the manager goes away. Both downloads
  // pass an empty observer.
  DownloadHandle temp = manager->AddDownload(files().Url("temp.exe"), {}, true);
  ASSERT_TRUE(Eventually([&] { return keep->GetBytesDone() > 0 && temp->GetBytesDone() > 0; }));
  manager.reset();  // joins both transfers
  // Handles stay valid after the manager is gone and show the final state.
  EXPECT_EQ(keep->GetState(), DownloadStopped);
  EXPECT_TRUE(plat::FileExists(L"C:\\Downloads\\keep.exe"));
  EXPECT_FALSE(plat::FileExists(L"C:\\Downloads\\temp.exe"));
}
