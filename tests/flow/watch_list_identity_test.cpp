// The identities of the inventoried files kept beside watchlist.db: the
// store's round trip, the stores that must be ignored (damaged, of another
// version, left from another save), and the first scan after a start, which
// confirms unchanged files without reading them and still catches a change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory/digest.h"
#include "inventory/fast_hash.h"
#include "inventory/identity_store.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/descriptor_limit.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"
#include "flow/watch_list_rows.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MachineFixture;
using testing_support::NoNewDescriptors;

const std::wstring kDbPath = L"C:\\users\\Public\\Quenlo\\data\\watchlist.db";
const std::wstring kPrograms[] = {L"C:\\Apps\\Foo\\foo.exe", L"C:\\Apps\\Foo\\helper.exe", L"C:\\Apps\\tool.exe"};

plat::FileIdentity SomeIdentity(uint64_t n) {
  return {n, n * 7, n * 100, static_cast<int64_t>(n) * 1'000'000'007, -static_cast<int64_t>(n)};
}

// The store's bytes with a new trailing digest over the body, as a writer
// of a store that is whole but different would leave them.
std::string Resealed(std::string bytes) {
  bytes.resize(bytes.size() - identity_store::kCheckSumSize);
  const uint64_t sum = FastHash(bytes);
  for (size_t i = 0; i < identity_store::kCheckSumSize; ++i) bytes += static_cast<char>(sum >> (8 * i));
  return bytes;
}

void PutU32At(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

TEST(IdentityStoreTest, RoundTripKeepsEveryEntryForItsListFile) {
  const std::vector<std::pair<std::wstring, KnownIdentity>> entries = {
      {L"C:\\Apps\\Foo\\foo.exe", {std::string(32, 'a'), SomeIdentity(1)}},
      {L"C:\\Program Files\\Zo\xeb\\\x6f22.exe", {std::string(32, 'b'), SomeIdentity(2)}},
      {L"C:\\Apps\\no digest.exe", {"", SomeIdentity(3)}},
  };
  const plat::FileIdentity listFile = SomeIdentity(9);
  const std::string bytes = identity_store::Make(listFile, entries);
  const auto back = identity_store::Read(bytes, listFile);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [path, known] = entries[i];
    EXPECT_EQ((*back)[i].path, plat::toUtf8(path));
    EXPECT_EQ((*back)[i].md5, known.md5);
    EXPECT_EQ((*back)[i].identity, known.identity);
  }
  const identity_store::Lookup lookup(bytes, listFile);
  for (const auto& [path, known] : entries) {
    const identity_store::StoredIdentity* found = lookup.Find(path);
    ASSERT_TRUE(found) << plat::toUtf8(path);
    EXPECT_EQ(found->identity, known.identity);
  }
  EXPECT_TRUE(identity_store::Read(identity_store::Make(listFile, {}), listFile)->empty());
}

// A folder counts every entry it holds, whether its entries follow each
// other or not; the folders come in the order in which each passed the
// bound, and a path without a folder counts for none.
TEST(IdentityStoreTest, FoldersOfMoreThanCountEachFolderWhereverItsEntriesLie) {
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    size_t moreThan;
    std::vector<std::wstring> folders;
  };
  const Case cases[] = {
      {"one run", {L"C:\\A\\1", L"C:\\A\\2", L"C:\\A\\3"}, 2, {L"C:\\A"}},
      {"at the bound", {L"C:\\A\\1", L"C:\\A\\2"}, 2, {}},
      {"runs apart", {L"C:\\A\\1", L"C:\\B\\1", L"C:\\A\\2", L"C:\\B\\2", L"C:\\A\\3"}, 2, {L"C:\\A"}},
      {"order of passing", {L"C:\\A\\1", L"C:\\B\\1", L"C:\\B\\2", L"C:\\A\\2"}, 1, {L"C:\\B", L"C:\\A"}},
      {"a folder and its subfolder", {L"C:\\A\\1", L"C:\\A\\S\\1", L"C:\\A\\2"}, 1, {L"C:\\A"}},
      {"no folder", {L"one", L"two", L"C:\\A\\1"}, 0, {L"C:\\A"}},
  };
  const plat::FileIdentity listFile = SomeIdentity(9);
  for (const Case& c : cases) {
    std::vector<std::pair<std::wstring, KnownIdentity>> entries;
    for (size_t i = 0; i < c.paths.size(); ++i)
      entries.push_back({c.paths[i], {std::string(32, 'a'), SomeIdentity(i + 1)}});
    const identity_store::Lookup lookup(identity_store::Make(listFile, entries), listFile);
    EXPECT_EQ(lookup.FoldersOfMoreThan(c.moreThan), c.folders) << c.name;
  }
}

// A store of one entry whose path is the bytes `utf8`, whatever they are.
std::string StoreWithRawPath(const plat::FileIdentity& listFile, const std::string& utf8) {
  std::string bytes = identity_store::Make(listFile, {{L"", {std::string(32, 'a'), SomeIdentity(1)}}});
  constexpr size_t kFirstLength = 52;  // the path's bytes follow it
  PutU32At(bytes, kFirstLength, static_cast<uint32_t>(utf8.size()));
  bytes.insert(kFirstLength + 4, utf8);
  return Resealed(bytes);
}

TEST(IdentityStoreTest, APathIsTheSameOnlyInItsExactUtf8Form) {
  const struct {
    std::wstring path;
    std::string utf8;
    bool same;
  } cases[] = {
      {L"C:\\Apps\\a.exe", "C:\\Apps\\a.exe", true},
      {L"C:\\Zo\xeb\\\x6f22.exe", "C:\\Zo\xc3\xab\\\xe6\xbc\xa2.exe", true},
      {L"C:\\Apps\\a.exe", "c:\\apps\\a.exe", false},  // another case is another path here
      {L"C:\\Apps\\a.exe", "C:\\Apps\\a.ex", false},
      {L"C:\\Apps\\a.ex", "C:\\Apps\\a.exe", false},
      {L"C:\\Zo\xeb", "C:\\Zo\xc3", false},  // cut inside a character
      {L"C:\\Zo\xeb", "C:\\Zo\xeb", false},  // Latin-1, not UTF-8
      {L"", "", true},
  };
  const plat::FileIdentity listFile = SomeIdentity(9);
  for (const auto& c : cases) {
    const identity_store::Lookup lookup(StoreWithRawPath(listFile, c.utf8), listFile);
    ASSERT_TRUE(lookup.accepted()) << c.utf8;
    EXPECT_EQ(lookup.Find(c.path) != nullptr, c.same) << c.utf8;
  }
}

// Every byte counts, in the 32-byte stripes, the words after them and the
// last bytes: any one bit flipped, or any length, gives another sum.
TEST(IdentityStoreTest, TheStoresHashSeesEveryBitAndEveryLength) {
  std::string bytes;
  for (int i = 0; i < 101; ++i) bytes += static_cast<char>(i * 37 + 11);
  std::set<uint64_t> sums;
  for (size_t length = 0; length <= bytes.size(); ++length)
    EXPECT_TRUE(sums.insert(FastHash(std::string_view(bytes).substr(0, length))).second) << length;
  const uint64_t whole = FastHash(bytes);
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_NE(FastHash(flipped), whole) << "byte " << at << " bit " << bit;
    }
  }
}

TEST(IdentityStoreTest, AStoreThatIsNotWholeOrNotThisListsIsIgnored) {
  const plat::FileIdentity listFile = SomeIdentity(9);
  const std::string good = identity_store::Make(listFile, {{L"C:\\a.exe", {std::string(32, 'a'), SomeIdentity(1)}}});
  // Offsets: magic 0, version 4, list identity 8, count 48, first path 52.
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t at : {size_t{0}, size_t{5}, size_t{30}, size_t{50}, size_t{60}, good.size() - 1}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    cases.push_back({"byte " + std::to_string(at) + " changed", flipped});
  }
  for (size_t cut : {size_t{0}, size_t{10}, size_t{60}, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  std::string version2 = good;
  PutU32At(version2, 4, identity_store::kVersion + 1);
  cases.push_back({"another version", Resealed(version2)});
  std::string moreEntries = good;
  PutU32At(moreEntries, 48, 2);
  cases.push_back({"a count above the entries", Resealed(moreEntries)});
  std::string longPath = good;
  PutU32At(longPath, 52, 0xFFFFFFF0);
  cases.push_back({"a path longer than the store", Resealed(longPath)});
  cases.push_back({"bytes after the entries", Resealed(good + std::string(1, 'x'))});
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(identity_store::Read(bytes, listFile)) << name;
  EXPECT_FALSE(identity_store::Read(good, SomeIdentity(8))) << "written with another watchlist.db";
  EXPECT_TRUE(identity_store::Read(good, listFile));
}

class WatchListIdentityTest : public ::testing::Test {
 protected:
  WatchListIdentityTest() {
    machine_.AddFolder(L"C:\\users\\Public\\Quenlo\\data");
    for (const std::wstring& program : kPrograms) machine_.AddProgram(program, L"Product");
    WaitUntilSettled();
  }

  // Waits until the programs' last change lies in an earlier second of the
  // kernel's clock: a file changed in the current second is read on every
  // check.
  void WaitUntilSettled() const {
    struct stat st {};
    ::stat(root_.Host(kPrograms[2]).c_str(), &st);
    for (struct timespec now {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && now.tv_sec <= st.st_ctim.tv_sec;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // A list as a scan leaves it: a product folder with two programs and an
  // independent one, each read once.
  static void Populate(WatchList& list) {
    auto parent = list.CreateParentElement(L"C:\\Apps\\Foo");
    for (const std::wstring& path : {kPrograms[0], kPrograms[1]}) {
      auto child = list.CreateFileElement(path, false);
      list.AdoptChild(parent, child);
      child->FillInfo();
    }
    list.CreateFileElement(kPrograms[2], true)->FillInfo();
  }

  // Each program of the list is unchanged; whether the check read none of them.
  static bool CheckedWithoutReading(const WatchList& list) {
    std::vector<WatchList::ElementPtr> programs;
    for (const std::wstring& path : kPrograms) programs.push_back(list.FindElement(path));
    NoNewDescriptors noOpen;
    for (const auto& program : programs)
      if (!program || !program->IsUnchanged()) return false;
    return true;
  }

  fs::path StoreOnHost() const { return root_.Host(identity_store::PathFor(kDbPath)); }

  testing_support::TempRoot root_;
  MachineFixture machine_{root_};
};

TEST_F(WatchListIdentityTest, AfterAStartUnchangedFilesAreConfirmedWithoutReadingThem) {
  for (const bool withCheckSum : {false, true}) {
    SCOPED_TRACE(withCheckSum ? "saved with its check sum" : "saved plainly");
    {
      WatchList list;
      list.SetFilePath(kDbPath);
      Populate(list);
      ASSERT_TRUE(withCheckSum ? list.SaveWatchListWithCheckSum() : list.SaveFile(kDbPath));
    }
    ASSERT_TRUE(fs::is_regular_file(StoreOnHost()));
    WatchList back;
    back.SetFilePath(kDbPath);
    ASSERT_TRUE(withCheckSum ? back.LoadFileVerified() : back.LoadFile(kDbPath));
    EXPECT_TRUE(CheckedWithoutReading(back));
  }
}

// The store follows the order of the list that wrote it; a list that holds
// more files than that one, or a store in another order, still gives each
// file its entry.
TEST_F(WatchListIdentityTest, EntriesAreFoundWhenTheListHoldsOtherFilesOrTheOrderDiffers) {
  {
    WatchList list;
    Populate(list);
    ASSERT_TRUE(list.SaveFile(kDbPath));
  }
  const auto listFile = plat::GetFileIdentity(kDbPath).value();
  const std::string store = plat::ReadWholeFile(identity_store::PathFor(kDbPath)).value();
  std::vector<std::pair<std::wstring, KnownIdentity>> reversed;
  const auto stored = identity_store::Read(store, listFile);
  ASSERT_TRUE(stored);
  for (const auto& entry : *stored)
    reversed.insert(reversed.begin(), {plat::fromUtf8(entry.path), {std::string(entry.md5), entry.identity}});
  ASSERT_EQ(reversed.size(), 3u);
  ASSERT_TRUE(plat::WriteFileAtomic(identity_store::PathFor(kDbPath), identity_store::Make(listFile, reversed)));
  machine_.AddProgram(L"C:\\Apps\\Early\\early.exe", L"Early");
  machine_.AddProgram(L"C:\\Apps\\Middle\\middle.exe", L"Middle");
  WatchList back;
  back.CreateFileElement(L"C:\\Apps\\Early\\early.exe", true);
  back.CreateFileElement(L"C:\\Apps\\Middle\\middle.exe", true);
  ASSERT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(back.GetCount(), 6u);
  EXPECT_TRUE(CheckedWithoutReading(back));
}

TEST_F(WatchListIdentityTest, AStoreThatDoesNotBelongToTheFileIsIgnoredAndTheFilesAreRead) {
  WatchList list;
  Populate(list);
  ASSERT_TRUE(list.SaveFile(kDbPath));
  const std::string store = plat::ReadWholeFile(identity_store::PathFor(kDbPath)).value();
  ASSERT_TRUE(list.SaveFile(kDbPath));  // a later save: the old store belongs to the old file
  std::string damaged = plat::ReadWholeFile(identity_store::PathFor(kDbPath)).value();
  damaged[damaged.size() / 2] ^= 1;
  for (const auto& [name, bytes] : {std::pair{"left from another save", store}, std::pair{"damaged", damaged}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(plat::WriteFileAtomic(identity_store::PathFor(kDbPath), bytes));
    WatchList back;
    ASSERT_TRUE(back.LoadFile(kDbPath));
    EXPECT_FALSE(CheckedWithoutReading(back)) << "without identities the files must be read";
    for (const std::wstring& path : kPrograms) EXPECT_TRUE(back.FindElement(path)->IsUnchanged());
    EXPECT_TRUE(CheckedWithoutReading(back)) << "the reads gave the identities";
  }
  // A list file without a store loads as before.
  fs::remove(StoreOnHost());
  WatchList back;
  EXPECT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(back.GetCount(), 4u);
  EXPECT_FALSE(CheckedWithoutReading(back));
}

TEST_F(WatchListIdentityTest, AFileChangedWhileTheProgramWasNotRunningIsReadAgain) {
  {
    WatchList list;
    Populate(list);
    ASSERT_TRUE(list.SaveFile(kDbPath));
  }
  // Rewritten in place with bytes of the same length, and its modification
  // time put back: only its change time tells.
  const fs::path tool = root_.Host(kPrograms[2]);
  struct stat before {};
  ::stat(tool.c_str(), &before);
  std::string bytes = plat::ReadWholeFile(kPrograms[2]).value();
  bytes.back() ^= 1;
  std::ofstream(tool, std::ios::in | std::ios::out | std::ios::binary) << bytes;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);

  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  const auto element = std::static_pointer_cast<WatchListFileElement>(back.FindElement(kPrograms[2]));
  EXPECT_FALSE(element->IsUnchanged());
  EXPECT_TRUE(element->Revalidate());
  EXPECT_EQ(element->GetMd5Id(), Md5Text(bytes));
  const auto foo = back.FindElement(kPrograms[0]);
  const auto helper = back.FindElement(kPrograms[1]);
  NoNewDescriptors noOpen;
  EXPECT_TRUE(foo->IsUnchanged()) << "the others are confirmed without reading them";
  EXPECT_TRUE(helper->IsUnchanged());
}

// At start the folders that hold many of the files the store names are
// listed ahead of the load's lookups: what changed in them since the save
// reads as it does without the store.
TEST_F(WatchListIdentityTest, FoldersListedAheadChangeNoAnswerOfTheLoad) {
  const auto programOf = [](int f) { return L"C:\\Apps\\Many\\part" + std::to_wstring(f) + L".exe"; };
  constexpr int kPrograms = 12;  // more than a lookup asks for one by one
  for (int f = 0; f < kPrograms; ++f) machine_.AddProgram(programOf(f), L"Many");
  struct stat last {};
  ASSERT_EQ(::stat(root_.Host(programOf(kPrograms - 1)).c_str(), &last), 0);
  for (struct timespec now {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && now.tv_sec <= last.st_ctim.tv_sec;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    WatchList list;
    auto parent = list.CreateParentElement(L"C:\\Apps\\Many");
    for (int f = 0; f < kPrograms; ++f) {
      auto child = list.CreateFileElement(programOf(f), false);
      list.AdoptChild(parent, child);
      child->FillInfo();
    }
    ASSERT_TRUE(list.SaveFile(kDbPath));
  }
  ASSERT_EQ(identity_store::Lookup(plat::ReadWholeFile(identity_store::PathFor(kDbPath)).value(),
                                   plat::GetFileIdentity(kDbPath).value())
                .FoldersOfMoreThan(plat::FolderCache::kProbesBeforeListing),
            std::vector<std::wstring>{L"C:\\Apps\\Many"});
  ASSERT_TRUE(plat::DeleteFileAt(programOf(1)));
  fs::rename(root_.Host(programOf(2)), root_.Host(programOf(2)).parent_path() / "PART2.EXE");
  machine_.AddProgram(L"C:\\Apps\\Many\\new.exe", L"Many");
  const auto loadAtStart = [&] {
    plat::SetRoot(std::make_shared<plat::MachineRoot>(root_.path()));  // nothing listed yet
    auto list = std::make_unique<WatchList>();
    EXPECT_TRUE(list->LoadFile(kDbPath));
    return list;
  };
  const auto ahead = loadAtStart();
  ASSERT_TRUE(fs::remove(StoreOnHost()));
  const auto plain = loadAtStart();
  EXPECT_EQ(watch_list_rows::RowsOf(*ahead), watch_list_rows::RowsOf(*plain));
  EXPECT_EQ(ahead->FindElement(programOf(2))->GetTargetName(), programOf(2));
  // The folder and its programs, the one gone since on its own.
  EXPECT_EQ(ahead->GetElements().size(), size_t{1 + kPrograms});
}

}  // namespace
