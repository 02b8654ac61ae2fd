// Folders listed ahead of their lookups, several at once and outside the
// folder cache's lock, change no answer: whatever happens to a folder
// between its listing ahead and its lookup, or while it is being listed,
// the lookups answer what a machine root opened afresh answers, and no
// folder outside the root is ever opened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/host_files.h"
#include "support/open_watch.h"
#include "support/outside_folder.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using plat::ListingStep;
using testing_support::OutsideFolder;
using testing_support::TempRoot;
using testing_support::WriteHostFile;

namespace {

// Stands in front of the steps of every listing while it lives, calling
// `at` at each (from whichever thread lists).
class AtListingSteps final : public plat::ListingSteps {
 public:
  explicit AtListingSteps(std::function<void(ListingStep, const std::string&)> at)
      : at_(std::move(at)), previous_(plat::SetListingSteps(this)) {}
  ~AtListingSteps() override { plat::SetListingSteps(previous_); }
  AtListingSteps(const AtListingSteps&) = delete;
  AtListingSteps& operator=(const AtListingSteps&) = delete;
  void Before(ListingStep step, const std::string& host) override { at_(step, host); }

 private:
  std::function<void(ListingStep, const std::string&)> at_;
  plat::ListingSteps* previous_;
};

// The folder listed ahead is C:\<case>\Acme, holding Tool.exe, old.txt and
// the folder Sub; the case's folder outside the root holds the same names
// and secret.txt.
struct CasePlaces {
  fs::path acme;
  fs::path outside;
};

struct Hostile {
  const char* name;
  std::function<void(const CasePlaces& at)> change;
};

const Hostile kHostile[] = {
    {"nothing", [](const CasePlaces&) {}},
    {"an entry added", [](const CasePlaces& at) { WriteHostFile(at.acme / "New.txt"); }},
    {"an entry removed", [](const CasePlaces& at) { fs::remove(at.acme / "old.txt"); }},
    {"an entry renamed", [](const CasePlaces& at) { fs::rename(at.acme / "old.txt", at.acme / "Renamed.txt"); }},
    {"an entry renamed in letter case only",
     [](const CasePlaces& at) { fs::rename(at.acme / "Tool.exe", at.acme / "TOOL.EXE"); }},
    {"a folder of it replaced by a file",
     [](const CasePlaces& at) {
       fs::remove_all(at.acme / "Sub");
       WriteHostFile(at.acme / "sub", "a file");
     }},
    {"the folder replaced by another folder",
     [](const CasePlaces& at) {
       fs::rename(at.acme, at.acme.parent_path() / "Acme.old");
       WriteHostFile(at.acme.parent_path() / "acme" / "new.txt");
       WriteHostFile(at.acme.parent_path() / "acme" / "tool.exe");
     }},
    {"the folder replaced by a link out of the root",
     [](const CasePlaces& at) {
       fs::remove_all(at.acme);
       fs::create_directory_symlink(at.outside, at.acme);
     }},
    // (Moved beside the watched folders: a folder opened while it lay in
    // the root may be read after the move, as any open folder may.)
    {"the folder moved out of the root and a link left in its place",
     [](const CasePlaces& at) {
       const fs::path moved = at.outside.string() + "-moved";
       fs::rename(at.acme, moved);
       fs::create_directory_symlink(moved, at.acme);
     }},
    {"the folder replaced by a file",
     [](const CasePlaces& at) {
       fs::remove_all(at.acme);
       WriteHostFile(at.acme, "a file");
     }},
    {"the folder removed", [](const CasePlaces& at) { fs::remove_all(at.acme); }},
    {"a folder on the way replaced by another",
     [](const CasePlaces& at) {
       const fs::path way = at.acme.parent_path();
       fs::rename(way, way.string() + ".old");
       WriteHostFile(way / "ACME" / "tool.exe", "new");
     }},
    {"a folder on the way replaced by a link out of the root",
     [](const CasePlaces& at) {
       const fs::path way = at.acme.parent_path();
       fs::rename(way, way.string() + ".old");
       fs::create_directory_symlink(at.outside, way);
     }},
};

const std::vector<std::wstring_view> kNames = {L"tool.exe",    L"TOOL.EXE", L"Tool.exe", L"old.txt",    L"OLD.TXT",
                                               L"renamed.txt", L"new.txt",  L"sub",      L"missing.txt"};

const char* presenceName(plat::Presence p) {
  return p == plat::Presence::Present ? "present" : p == plat::Presence::Absent ? "absent" : "unknown";
}

// What every lookup says of the folder and of each name in it, the names
// looked up together first (as the watch list's load does).
std::string Answers(const std::wstring& folder) {
  std::ostringstream out;
  const auto together = plat::PresenceInFolder(folder, kNames);
  for (const auto& each : together.names) out << presenceName(each.presence) << ' ' << each.onDisk << '\n';
  out << "host " << together.host << '\n';
  for (const std::wstring_view name : kNames) {
    const std::wstring path = folder + L"\\" + std::wstring(name);
    out << plat::toUtf8(name) << ": " << presenceName(plat::PathPresence(path)) << ' '
        << plat::ExistingHostPath(path).value_or("(none)") << ' ' << plat::FileExists(path)
        << plat::DirectoryExists(path) << '\n';
  }
  for (const auto& entry : plat::ListDirectory(folder)) out << "listed " << plat::toUtf8(entry.name) << '\n';
  out << "inside " << plat::IsInsideRoot(folder) << '\n';
  return out.str();
}

// When the hostile change is made: once the listing ahead is over (before
// the lookups), or during it, before the folder is opened or once it is
// open and before its entries are read.
enum class When { AfterListing, BeforeOpen, WhileReading };

struct Run {
  When when;
  bool settled;    // the folders' last change is older than a timestamp tick
  bool eachAlone;  // each folder listed ahead on its own, then looked up (as a load does per product)
};

std::string RunName(const Run& run) {
  const char* const when[] = {"AfterListing", "BeforeOpen", "WhileReading"};
  return std::string(when[static_cast<int>(run.when)]) + (run.settled ? "_Settled" : "_JustChanged") +
         (run.eachAlone ? "_EachAlone" : "_Together");
}

// A machine root holding a folder for each hostile change, and the folders
// outside it that the changes lead to, watched for any open.
class HostileCases {
 public:
  explicit HostileCases(bool settled) {
    std::vector<fs::path> watched;
    for (size_t i = 0; i < std::size(kHostile); ++i) {
      const std::string name = "Case" + std::to_string(i);
      places_.push_back({root.path() / "drive_c" / name / "Acme", outside_.path() / name});
      folders.push_back(L"C:\\" + plat::fromUtf8(name) + L"\\acme");
      for (const fs::path& at : {places_[i].acme, places_[i].outside}) {
        WriteHostFile(at / "Tool.exe");
        WriteHostFile(at / "old.txt");
        fs::create_directories(at / "Sub");
      }
      WriteHostFile(places_[i].outside / "secret.txt");
      watched.push_back(places_[i].outside);
      watched.push_back(places_[i].outside / "Sub");
      changed_.push_back(std::make_unique<std::atomic<bool>>(false));
    }
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    watch_ = std::make_unique<testing_support::OpenWatch>(watched);
  }

  size_t size() const { return places_.size(); }
  std::string HostOf(size_t i) const {
    return (root.path() / "dosdevices" / "c:" / ("Case" + std::to_string(i)) / "Acme").string();
  }
  // Makes case i's change, once whatever the thread.
  void Change(size_t i) {
    if (!changed_[i]->exchange(true)) kHostile[i].change(places_[i]);
  }
  bool Changed(size_t i) const { return *changed_[i]; }
  // Whether anything outside the root was opened.
  size_t OutsideOpened() { return watch_->Events(); }

  TempRoot root;
  std::vector<std::wstring> folders;

 private:
  OutsideFolder outside_;
  std::vector<CasePlaces> places_;
  std::vector<std::unique_ptr<std::atomic<bool>>> changed_;
  std::unique_ptr<testing_support::OpenWatch> watch_;
};

class ListedAhead : public ::testing::TestWithParam<Run> {};

TEST_P(ListedAhead, AHostileChangeAroundTheListingChangesNoAnswer) {
  const auto [when, settled, eachAlone] = GetParam();
  HostileCases cases(settled);
  const std::vector<std::wstring>& folders = cases.folders;
  // The steps reached, and each case's change made once at its step.
  std::mutex mutex;
  std::set<std::string> read;
  // Lists the folders [from, to) ahead, then makes the changes due after
  // the listing and looks each up.
  std::vector<std::string> withAhead(cases.size());
  const auto listAheadThenLookUp = [&](size_t from, size_t to) {
    {
      AtListingSteps steps([&](ListingStep step, const std::string& host) {
        if (step == ListingStep::Read) {
          std::lock_guard guard(mutex);
          read.insert(host);
        }
        const ListingStep changeAt = when == When::BeforeOpen ? ListingStep::Open : ListingStep::Read;
        for (size_t i = from; i < to; ++i)
          if (when != When::AfterListing && step == changeAt && host == cases.HostOf(i)) cases.Change(i);
      });
      plat::ListFoldersAhead(std::vector<std::wstring_view>(folders.begin() + from, folders.begin() + to));
    }
    for (size_t i = from; i < to; ++i) {
      // Each folder was listed ahead (unless its change came before it was
      // opened), and each change made where it was due.
      if (when != When::BeforeOpen) {
        EXPECT_EQ(read.count(cases.HostOf(i)), 1u) << kHostile[i].name;
      }
      if (when == When::AfterListing) cases.Change(i);
      EXPECT_TRUE(cases.Changed(i)) << kHostile[i].name;
    }
    for (size_t i = from; i < to; ++i) withAhead[i] = Answers(folders[i]);
  };
  {
    plat::LookupBatch batch;
    if (!eachAlone) listAheadThenLookUp(0, cases.size());
    for (size_t i = 0; eachAlone && i < cases.size(); ++i) listAheadThenLookUp(i, i + 1);
  }
  cases.root.Reopen();  // as a new process would look
  plat::LookupBatch batch;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(withAhead[i], Answers(folders[i])) << kHostile[i].name;
  EXPECT_EQ(cases.OutsideOpened(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Changes, ListedAhead,
                         ::testing::Values(Run{When::AfterListing, true, false}, Run{When::AfterListing, false, false},
                                           Run{When::BeforeOpen, true, false}, Run{When::BeforeOpen, false, false},
                                           Run{When::WhileReading, true, false}, Run{When::WhileReading, false, false},
                                           Run{When::AfterListing, true, true}, Run{When::AfterListing, false, true},
                                           Run{When::WhileReading, true, true}),
                         [](const auto& info) { return RunName(info.param); });

// The listing runs beside its caller, which makes every hostile change and
// looks every folder up while the listing waits: before a single folder is
// opened ahead, or once every listing is taken and none kept yet. Those
// lookups, and the caller's lookups in the same batch once the listing is
// over, answer as a root opened afresh does: no listing is kept over a
// lookup made since its walk.
TEST(ListedAhead, LookupsWhileTheListingRunsChangeNoAnswer) {
  for (const auto& [waitsAt, settled] : {std::pair{ListingStep::Open, true}, std::pair{ListingStep::Open, false},
                                         std::pair{ListingStep::Keep, true}, std::pair{ListingStep::Keep, false}}) {
    SCOPED_TRACE(std::string(waitsAt == ListingStep::Open ? "before the open, " : "before the keeping, ") +
                 (settled ? "settled" : "just changed"));
    HostileCases cases(settled);
    const std::vector<std::wstring_view> folders(cases.folders.begin(), cases.folders.end());
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable lookedUp;
    std::condition_variable waiting;
    bool reached = false;  // the listing ahead waits at its step
    bool released = false;
    std::set<std::string> readAhead;
    std::vector<std::string> during;
    std::vector<std::string> after;
    {
      // The listing ahead waits at its step until the caller has looked up
      // every folder. (Only the listings of the folders asked for: the walk
      // to them lists the folders on their way under the cache's lock.)
      std::set<std::string> askedFor;
      for (size_t i = 0; i < cases.size(); ++i) askedFor.insert(cases.HostOf(i));
      AtListingSteps steps([&, waitsAt = waitsAt](ListingStep step, const std::string& host) {
        if (std::this_thread::get_id() == caller || !askedFor.count(host)) return;
        std::unique_lock lock(mutex);
        if (step == ListingStep::Read) readAhead.insert(host);
        if (step != waitsAt) return;
        reached = true;
        waiting.notify_all();
        lookedUp.wait(lock, [&] { return released; });
      });
      plat::LookupBatch batch;
      plat::WorkAside ahead = plat::ListFoldersAhead(folders);
      {
        std::unique_lock lock(mutex);
        waiting.wait(lock, [&] { return reached; });
      }
      for (size_t i = 0; i < cases.size(); ++i) cases.Change(i);
      for (const std::wstring& folder : cases.folders) during.push_back(Answers(folder));
      {
        std::lock_guard guard(mutex);
        released = true;
      }
      lookedUp.notify_all();
      ahead.Wait();
      for (const std::wstring& folder : cases.folders) after.push_back(Answers(folder));
    }
    // The listing ahead did run: at least the folders no change removed.
    EXPECT_TRUE(readAhead.count(cases.HostOf(0))) << readAhead.size();
    cases.root.Reopen();
    plat::LookupBatch batch;
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string fresh = Answers(cases.folders[i]);
      EXPECT_EQ(during[i], fresh) << kHostile[i].name;
      EXPECT_EQ(after[i], fresh) << kHostile[i].name;
    }
    EXPECT_EQ(cases.OutsideOpened(), 0u);
  }
}

// Hundreds of folders, asked for in other letter cases than on disk, are
// listed by several threads at once; each lookup that follows finds its
// folder's listing (none is listed again) and answers as a root opened
// afresh does.
TEST(ListedAhead, ManyFoldersInAnyLetterCaseResolveAsWithout) {
  TempRoot t;
  constexpr int kFolders = 300;
  const auto folderName = [](int f) { return std::wstring(f % 2 ? L"Product " : L"PRODUCT ") + std::to_wstring(f); };
  const std::vector<std::wstring> fileNames = {L"Setup.EXE", L"readme.txt", L"Lib.Dll"};
  for (int f = 0; f < kFolders; ++f)
    for (const auto& file : fileNames) WriteHostFile(t.path() / "drive_c" / "Program Files" / folderName(f) / file);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::wstring> folders;
  for (int f = 0; f < kFolders; ++f) folders.push_back(L"C:\\PROGRAM FILES\\product " + std::to_wstring(f));
  const std::vector<std::wstring_view> names = {L"setup.exe", L"README.TXT", L"lib.dll", L"missing.txt"};
  const auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
      const auto found = plat::PresenceInFolder(folder, names);
      std::string line = found.host;
      for (const auto& each : found.names) line += std::string(" ") + presenceName(each.presence) + ' ' + each.onDisk;
      out.push_back(std::move(line));
    }
    return out;
  };
  std::mutex mutex;
  std::map<std::string, int> readCount;
  int reads = 0;
  std::set<std::thread::id> threads;
  std::vector<std::string> withAhead;
  {
    AtListingSteps steps([&](ListingStep step, const std::string& host) {
      std::lock_guard guard(mutex);
      if (step == ListingStep::Read) {
        ++readCount[host];
        ++reads;
      }
      threads.insert(std::this_thread::get_id());
    });
    plat::LookupBatch batch;
    plat::ListFoldersAhead(std::vector<std::wstring_view>(folders.begin(), folders.end()));
    const int readAhead = reads;
    withAhead = answers();
    EXPECT_EQ(reads, readAhead);  // no folder listed again
  }
  {
    // Listed already: left to their lookups, which check them.
    const int readBefore = reads;
    AtListingSteps steps([&](ListingStep step, const std::string&) {
      std::lock_guard guard(mutex);
      reads += step == ListingStep::Read;
    });
    plat::LookupBatch batch;
    plat::ListFoldersAhead(std::vector<std::wstring_view>(folders.begin(), folders.end()));
    EXPECT_EQ(answers(), withAhead);
    EXPECT_EQ(reads, readBefore);
  }
  int once = 0;
  for (const auto& [host, count] : readCount) once += count == 1 && host.find("/Program Files/") != std::string::npos;
  EXPECT_EQ(once, kFolders);
  EXPECT_GT(threads.size(), std::thread::hardware_concurrency() > 1 ? 1u : 0u);  // listed by several at once
  t.Reopen();
  const auto without = answers();
  EXPECT_EQ(withAhead, without);
  for (int f = 0; f < kFolders; f += 37) {
    SCOPED_TRACE(f);
    EXPECT_NE(withAhead[f].find(" present Setup.EXE present readme.txt present Lib.Dll absent "), std::string::npos);
    EXPECT_NE(withAhead[f].find(plat::toUtf8(folderName(f))), std::string::npos);
  }
}

// A drive that leads out of the root, and the profile's folders that link
// out of it: nothing there is listed ahead (nothing is even opened), and a
// link inside the root is left to the lookups, which follow it.
TEST(ListedAhead, NoFolderOutsideTheRootOrBehindALinkIsListedAhead) {
  TempRoot t;
  OutsideFolder outside;
  WriteHostFile(outside.path() / "Etc" / "Sub" / "secret.txt");
  fs::create_directory_symlink(outside.path(), t.path() / "dosdevices" / "z:");
  WriteHostFile(t.path() / "drive_c" / "Real" / "Inner" / "a.txt");
  fs::create_directory_symlink(outside.path() / "Etc", t.path() / "drive_c" / "Out");
  fs::create_directory_symlink("Real", t.path() / "drive_c" / "Alias");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  testing_support::OpenWatch watch({outside.path(), outside.path() / "Etc", outside.path() / "Etc" / "Sub"});
  std::mutex mutex;
  std::set<std::string> read;
  {
    AtListingSteps steps([&](ListingStep step, const std::string& host) {
      std::lock_guard guard(mutex);
      if (step == ListingStep::Read) read.insert(host);
    });
    plat::ListFoldersAhead({L"Z:\\", L"Z:\\Etc", L"Z:\\etc\\sub", L"C:\\Out", L"C:\\out\\Sub", L"C:\\Alias",
                            L"C:\\alias\\inner", L"C:\\Missing", L"C:\\Real\\Inner\\a.txt", L"relative", L"Q:\\"});
  }
  EXPECT_EQ(watch.Events(), 0u);
  // Only the folders inside the root were listed, the one below the link
  // into the root among them (opened by its real way).
  for (const std::string& host : read) EXPECT_EQ(host.find("/Out"), std::string::npos) << host;
  EXPECT_TRUE(read.count((t.path() / "dosdevices" / "c:" / "Alias" / "Inner").string())) << read.size();
  EXPECT_TRUE(plat::FileExists(L"Z:\\Etc\\Sub\\secret.txt"));
  EXPECT_FALSE(plat::PathExists(L"Z:\\etc\\sub\\SECRET.TXT"));
  EXPECT_TRUE(plat::ListDirectory(L"Z:\\Etc").empty());
  EXPECT_TRUE(plat::FileExists(L"C:\\ALIAS\\INNER\\A.TXT"));
  EXPECT_EQ(watch.Events(), 0u);
}

}  // namespace
