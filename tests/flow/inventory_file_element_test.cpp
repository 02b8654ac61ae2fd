/*
 * Drives WatchListFileElement through filling, change checks and its stored record, using real
 * files under a temporary root and a fake clock. A fill reads the version texts and both digests;
 * IsUnchanged and Revalidate later compare the file with what was seen then, by its identity where
 * that is enough and otherwise by reading it. Tests tell the two ways apart by taking away file
 * descriptors, which makes reading impossible. File change times come from the kernel, not from
 * the fake clock, so tests that rely on the identity let the file settle first. The record tests
 * patch stored bytes at computed offsets and load them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inventory/digest.h"
#include "inventory/file_element.h"
#include "platform/clock.h"
#include "support/descriptor_limit.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"

namespace {

using testing_support::BuildPeWithVersion;
using testing_support::StringTable;
using testing_support::Version;
using testing_support::VersionContent;

constexpr int64_t kNow = 1'300'000'000;
const std::wstring kPath = L"C:\\Program Files\\Foo\\foo.exe";
// The digests of zero bytes of input, written out so that the empty-file test does not rest on the
// digest code it checks.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

VersionContent FooContent(const std::wstring& productVersion) {
  VersionContent content;
  content.fileVersion = Version(1, 2, 3, 4);
  content.productVersion = Version(1, 2, 0, 0);
  StringTable table{L"040904b0",
                    {{L"FileVersion", L"1.2.3.4 beta"},
                     {L"ProductName", L"Foo"},
                     {L"FileDescription", L"Foo editor"},
                     {L"CompanyName", L"Foo Inc."}}};
  // An empty argument leaves the ProductVersion entry out of the table instead of storing an empty
  // text.
  if (!productVersion.empty()) table.values.push_back({L"ProductVersion", productVersion});
  content.tables = {table};
  // The language and code page pair names the string table above: 0x409 and 0x4b0, written as four
  // hex digits each, give "040904b0".
  content.translations = {{{0x409, 0x4b0}}};
  return content;
}

// The fake clock is installed before a test body runs and taken out in the destructor body, while
// clock_ is still alive. Tests keep the pointer so that they can move the time on.
class FileElementTest : public ::testing::Test {
 protected:
  FileElementTest() : clock_(std::make_shared<plat::FakeClock>(kNow)) { plat::SetClock(clock_); }
  ~FileElementTest() override { plat::SetClock(nullptr); }

  std::shared_ptr<plat::FakeClock> clock_;
  testing_support::TempRoot root_;
};

TEST_F(FileElementTest, FillReadsVersionTextsAndBothDigests) {
  const std::string bytes = BuildPeWithVersion(FooContent(L"1.2"));
  root_.WriteFile(kPath, bytes);
  WatchListFileElement e(kPath);
  e.FillInfo();
  EXPECT_FALSE(e.NeedsInfo());
  EXPECT_FALSE(e.IsStale());
  EXPECT_EQ(e.GetFixedFileVersion(), L"1.2.3.4");
  EXPECT_EQ(e.GetFixedProductVersion(), L"1.2.0.0");
  EXPECT_EQ(e.GetFileVersionString(), L"1.2.3.4 beta");
  EXPECT_EQ(e.GetProductVersionString(), L"1.2");
  EXPECT_EQ(e.GetProductNameString(), L"Foo");
  EXPECT_EQ(e.GetFileDescriptionString(), L"Foo editor");
  EXPECT_EQ(e.GetCompanyNameString(), L"Foo Inc.");
  EXPECT_EQ(e.GetPackageName(), L"Foo Inc.");
  EXPECT_EQ(e.GetDescription(), L"Foo editor");
  // The three getters draw on three sources: the product version text, the fixed file version and
  // the file version text.
  EXPECT_EQ(e.GetInstallVers(), L"1.2");
  EXPECT_EQ(e.GetInstallVers2(), L"1.2.3.4");
  EXPECT_EQ(e.GetInstallVers3(), L"1.2.3.4 beta");
  EXPECT_EQ(e.GetMd5Id(), Md5Text(bytes));
  EXPECT_EQ(e.GetSha256Id(), Sha256Text(bytes));
  EXPECT_EQ(e.GetProgName(), L"Foo");
}

TEST_F(FileElementTest, InstallVersFallsBackToTheFixedFileVersion) {
  root_.WriteFile(kPath, BuildPeWithVersion(FooContent(L"")));
  WatchListFileElement e(kPath);
  EXPECT_EQ(e.GetInstallVers(), L"1.2.3.4");
}

TEST_F(FileElementTest, FillingGettersFillOnce) {
  root_.WriteFile(kPath, BuildPeWithVersion(FooContent(L"1.2")));
  WatchListFileElement e(kPath);
  EXPECT_EQ(e.GetDescription(), L"Foo editor");
  EXPECT_FALSE(e.NeedsInfo());
  // The file on disk now has another digest, so getting the old one below proves that the getter
  // answered from the first fill.
  root_.WriteFile(kPath, "changed");
  EXPECT_EQ(e.GetMd5Id(), Md5Text(BuildPeWithVersion(FooContent(L"1.2")))) << "no second fill";
}

TEST_F(FileElementTest, EmptyFileHasTheEmptyDigestsUnreadableFileHasNone) {
  root_.WriteFile(kPath, "");
  WatchListFileElement empty(kPath);
  empty.FillInfo();
  EXPECT_EQ(empty.GetMd5Id(), kEmptyMd5);
  EXPECT_EQ(empty.GetSha256Id(), kEmptySha256);
  EXPECT_TRUE(empty.IsUnchanged());

  // A file that cannot be read still counts as filled, otherwise it would be tried again on every
  // getter call. Its digests stay empty, which sets it apart from an empty file.
  WatchListFileElement missing(L"C:\\Program Files\\Foo\\missing.exe");
  missing.FillInfo();
  EXPECT_FALSE(missing.NeedsInfo());
  EXPECT_EQ(missing.GetMd5Id(), "");
  EXPECT_EQ(missing.GetSha256Id(), "");
  EXPECT_FALSE(missing.IsUnchanged()) << "no digest compares as changed";
}

// The two contents differ only in the case of the last letter, so their length is equal and only a
// check that goes beyond the size can see the change.
TEST_F(FileElementTest, UnchangedTestAndRevalidation) {
  root_.WriteFile(kPath, "same bytes");
  WatchListFileElement e(kPath);
  EXPECT_FALSE(e.IsUnchanged()) << "never filled";
  e.FillInfo();
  root_.WriteFile(kPath, "same bytes");
  EXPECT_TRUE(e.IsUnchanged());
  // Moves only the element's idea of time; the file's own time stamps are the kernel's and do not
  // change with it.
  clock_->Advance(301);
  EXPECT_TRUE(e.Revalidate());
  EXPECT_FALSE(e.NeedsInfo());

  root_.WriteFile(kPath, "same byteS");
  EXPECT_FALSE(e.IsUnchanged());
  // Revalidate returns true for a changed file as well, so its result does not tell whether the
  // file changed. The change shows in NeedsInfo, and the next getter then fills again.
  EXPECT_TRUE(e.Revalidate());
  EXPECT_TRUE(e.NeedsInfo()) << "a changed file is read again";
  EXPECT_EQ(e.GetMd5Id(), Md5Text("same byteS"));
}

// A pass may answer from memory only for files it already found unchanged. Remembering a change
// too would hide a file that has been put back, which the second block checks.
TEST_F(FileElementTest, APassRemembersWhatItFoundUnchangedAndNothingElse) {
  root_.WriteFile(kPath, "same bytes");
  WatchListFileElement e(kPath);
  e.FillInfo();
  {
    UnchangedPass pass;
    UnchangedPass joined;  // one inside another is the same pass
    EXPECT_TRUE(e.IsUnchanged());
    root_.WriteFile(kPath, "same byteS");
    EXPECT_TRUE(e.IsUnchanged()) << "found unchanged in this pass, not looked at again";
  }
  EXPECT_FALSE(e.IsUnchanged()) << "the next pass looks again";
  {
    UnchangedPass pass;
    EXPECT_FALSE(e.IsUnchanged());
    root_.WriteFile(kPath, "same bytes");
    EXPECT_TRUE(e.IsUnchanged()) << "a change found is never remembered";
  }
  // Both passes of the first block and the one of the second have ended, so none may be left as
  // the current one.
  EXPECT_EQ(UnchangedPass::Current(), nullptr);
}

// Gives the four bytes of a number with the lowest first, as the record stores it: 33 becomes 21
// 00 00 00 in hex.
std::string U32Bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Serialize works in both directions: a default-made Archive collects the bytes, while one made
// from a string is read from. The element is taken by non-const reference because the same call
// can also load it.
std::string Store(WatchListElement& e) {
  Archive ar;
  e.Serialize(ar);
  return ar.data();
}

// Offsets in the record of an element whose texts before the digests are empty.
constexpr size_t kInfoFilled = 6 * 4;
// Adds up to 54. The offset holds only while the texts before the digests are empty, since a text
// with characters would push the later fields back.
constexpr size_t kMd5Length = 6 * 4 + 1 + 2 * 4 + 3 * 4 + 4 + 4 + 1;
// Skips the 4-byte length and the 33-byte field of the MD5 digest, which gives 54 + 4 + 33 = 91.
constexpr size_t kShaLength = kMd5Length + 4 + 33;

namespace fs = std::filesystem;
using testing_support::NoNewDescriptors;

// Returns the inode change time, which a program cannot set back as it can the modification time.
// A failing stat throws, so a wrong path ends the test instead of comparing zeros.
struct timespec ChangeTime(const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + host.string());
  return st.st_ctim;
}

int64_t KernelSecond() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // The coarse clock moves at the kernel's ticks, as file time stamps commonly do. The precise
  // clock can already be in the next second while a file change would still be stamped with the
  // old one.
  return now.tv_sec;
}

// Waits until the file's last change lies in an earlier second of the
// kernel's clock: a file changed in the current second is read on every
// check, since a further change in that second may keep its change time.
void WaitUntilSettled(const fs::path& host) {
  while (KernelSecond() <= ChangeTime(host).tv_sec) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Sets the file's modification time (and access time) back to `time`.
void SetModifyTime(const fs::path& host, const struct timespec& time) {
  // The first entry is the access time, the second the modification time. Setting them moves the
  // change time to now, which is the trace the identity check can still find.
  const struct timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

struct timespec ModifyTime(const fs::path& host) {
  struct stat st {};
  ::stat(host.c_str(), &st);
  return st.st_mtim;
}

TEST_F(FileElementTest, UnchangedFileIsCheckedWithoutReadingIt) {
  root_.WriteFile(kPath, "program bytes");
  // Settling has to come before the fill; otherwise the identity taken would be of a file changed
  // in the current second, and the check below would have to read it.
  WaitUntilSettled(root_.Host(kPath));
  WatchListFileElement e(kPath);
  e.FillInfo();
  clock_->Advance(301);
  NoNewDescriptors noOpen;
  // Makes sure that the guard works: if the file could still be opened, the expectations below
  // would pass without proving that nothing was read.
  ASSERT_EQ(FileMd5Text(kPath), "") << "no file can be read now";
  EXPECT_TRUE(e.IsUnchanged());
  EXPECT_TRUE(e.Revalidate());
  EXPECT_FALSE(e.NeedsInfo());
  EXPECT_EQ(e.GetMd5Id(), Md5Text("program bytes"));
}

TEST_F(FileElementTest, FileChangedInTheCurrentSecondIsReadAgain) {
  WatchListFileElement e(kPath);
  // Written and filled within one second of the kernel's clock (tried again
  // when the second turns in between).
  do {
    root_.WriteFile(kPath, "program bytes");
    // If the kernel's second after the fill equals that of the file's change, the write and the
    // fill both lay within it. If not, the file is written and filled anew.
    e.FillInfo();
  } while (KernelSecond() != ChangeTime(root_.Host(kPath)).tv_sec);
  NoNewDescriptors noOpen;
  EXPECT_FALSE(e.IsUnchanged()) << "the file must be read, and cannot be";
}

// Each change is made after the identity was taken, with the file's size
// and modification time as they were.
TEST_F(FileElementTest, ChangesShowThoughSizeAndModificationTimeAreKept) {
  struct Case {
    const char* name;
    std::string replacement;  // same length as the original
    bool inPlace;             // else a new file renamed over the old one
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"rewritten in place", "program byteS", true, false},
      {"replaced by another file", "program byteS", false, false},
      {"replaced by the same bytes", "program bytes", false, true},
  };
  // All elements are made and filled before the first change, so one wait serves the whole table.
  std::vector<std::unique_ptr<WatchListFileElement>> elements;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::wstring path = L"C:\\Program Files\\Foo\\" + std::to_wstring(i) + L".exe";
    root_.WriteFile(path, "program bytes");
    elements.push_back(std::make_unique<WatchListFileElement>(path));
  }
  // The last file was written last, so once it has settled the earlier ones have too.
  WaitUntilSettled(root_.Host(elements.back()->GetTargetName()));
  for (auto& e : elements) e->FillInfo();
  clock_->Advance(301);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    WatchListFileElement& e = *elements[i];
    const fs::path host = root_.Host(e.GetTargetName());
    const struct timespec modified = ModifyTime(host);
    const fs::path written = c.inPlace ? host : fs::path(host.string() + ".new");
    // Opening for both input and output keeps the existing file and overwrites its bytes without
    // truncating it. The other mode creates a new file beside it, to be renamed over the old one.
    // The stream is a temporary and closes at the end of this statement, so no later write can
    // move the modification time set next.
    std::ofstream(written, c.inPlace ? std::ios::in | std::ios::out | std::ios::binary : std::ios::binary)
        << c.replacement;
    SetModifyTime(written, modified);
    if (!c.inPlace) fs::rename(written, host);
    ASSERT_EQ(fs::file_size(host), 13u) << c.name;

    // For the file replaced by the same bytes the identity differs, and reading it shows equal
    // content, so it counts as unchanged.
    EXPECT_EQ(e.IsUnchanged(), c.unchanged) << c.name;
    EXPECT_TRUE(e.Revalidate()) << c.name;
    EXPECT_EQ(e.NeedsInfo(), !c.unchanged) << c.name;
    EXPECT_EQ(e.GetMd5Id(), Md5Text(c.replacement)) << c.name;
  }
}

// A product's files in two folders, interleaved (a.exe, bin\\b.exe,
// bin\\C.EXE named in another case than on disk, d.exe), checked together:
// each change shows as it does when every file is checked on its own.
TEST_F(FileElementTest, FilesOfSeveralFoldersAreCheckedTogetherAsEachAlone) {
  // Each case gets a product folder of its own, so a change made for one cannot spoil the files of
  // the next.
  enum class Change { None, Rewritten, SameBytes, Removed, Emptied };
  struct Case {
    const char* name;
    size_t file;  // the one changed
    Change change;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"nothing changed", 0, Change::None, true},
      {"the last file rewritten", 3, Change::Rewritten, false},
      {"a file of the second folder rewritten", 2, Change::Rewritten, false},
      {"the first file replaced by the same bytes", 0, Change::SameBytes, true},
      {"a file of the second folder removed", 1, Change::Removed, false},
      {"a file emptied", 2, Change::Emptied, false},
  };
  // The third name differs from the one on disk in the case of both folder and file, so grouping
  // by folder and finding the file must both ignore case.
  const std::vector<std::wstring> names = {L"a.exe", L"bin\\b.exe", L"BIN\\C.EXE", L"d.exe"};
  const std::vector<std::wstring> onDisk = {L"a.exe", L"bin\\b.exe", L"bin\\c.exe", L"d.exe"};
  std::vector<std::vector<std::shared_ptr<WatchListFileElement>>> products;
  for (size_t p = 0; p < cases.size(); ++p) {
    const std::wstring folder = L"C:\\Program Files\\Product " + std::to_wstring(p) + L"\\";
    auto& files = products.emplace_back();
    for (size_t f = 0; f < names.size(); ++f) {
      root_.WriteFile(folder + onDisk[f], "program " + std::to_string(f));
      files.push_back(std::make_shared<WatchListFileElement>(folder + names[f]));
    }
  }
  WaitUntilSettled(root_.Host(products.back().back()->GetTargetName()));
  for (auto& files : products)
    for (auto& file : files) file->FillInfo();

  for (size_t p = 0; p < cases.size(); ++p) {
    const Case& c = cases[p];
    const std::vector<std::shared_ptr<WatchListFileElement>>& files = products[p];
    const fs::path host = root_.Host(files[c.file]->GetTargetName());
    // This text is longer than the old "program 3", unlike the same-length changes tested above.
    if (c.change == Change::Rewritten) std::ofstream(host, std::ios::binary) << "another program";
    if (c.change == Change::Emptied) std::ofstream(host, std::ios::binary | std::ios::trunc).flush();
    if (c.change == Change::Removed) fs::remove(host);
    // Renaming a new file into place changes the identity but not the content "program 0", so the
    // joint check has to fall back to reading.
    if (c.change == Change::SameBytes) {
      std::ofstream(host.string() + ".new", std::ios::binary) << "program " << c.file;
      fs::rename(host.string() + ".new", host);
    }
    EXPECT_EQ(WatchListFileElement::AllUnchanged(files), c.unchanged) << c.name;
    // This second check runs after the joint one, with no UnchangedPass held by the test across
    // the two, and must reach the same answer.
    const bool eachAlone = std::all_of(files.begin(), files.end(), [](const auto& f) { return f->IsUnchanged(); });
    EXPECT_EQ(eachAlone, c.unchanged) << c.name;
  }
}

// Without a descriptor to spare, no folder can be opened: the files are
// looked at by their paths, and none is read.
TEST_F(FileElementTest, FilesCheckedTogetherNeedNoOpenFolder) {
  std::vector<std::shared_ptr<WatchListFileElement>> files;
  for (const wchar_t* name : {L"a.exe", L"bin\\b.exe", L"bin\\c.exe"}) {
    const std::wstring path = std::wstring(L"C:\\Program Files\\Foo\\") + name;
    root_.WriteFile(path, "program bytes");
    files.push_back(std::make_shared<WatchListFileElement>(path));
  }
  WaitUntilSettled(root_.Host(files.back()->GetTargetName()));
  for (auto& file : files) file->FillInfo();
  {
    NoNewDescriptors noOpen;
    EXPECT_TRUE(WatchListFileElement::AllUnchanged(files));
  }
  std::ofstream(root_.Host(files[1]->GetTargetName()), std::ios::binary) << "changed";
  NoNewDescriptors noOpen;
  EXPECT_FALSE(WatchListFileElement::AllUnchanged(files)) << "the changed file cannot be read, so it counts as changed";
}

// The identity is not part of the record. A loaded element therefore has to read its file once to
// compare digests, and takes the identity with that read.
TEST_F(FileElementTest, LoadedElementReadsOnceThenChecksByIdentity) {
  root_.WriteFile(kPath, "program bytes");
  WaitUntilSettled(root_.Host(kPath));
  WatchListFileElement e(kPath);
  e.FillInfo();
  WatchListFileElement back;
  Archive in(Store(e));
  back.Serialize(in);
  {
    NoNewDescriptors noOpen;
    EXPECT_FALSE(back.IsUnchanged()) << "without an identity the file must be read";
  }
  // The guard has ended, so this check can read the file; the digest equals the stored one and the
  // element now has an identity to go by.
  EXPECT_TRUE(back.IsUnchanged());
  NoNewDescriptors noOpen;
  EXPECT_TRUE(back.IsUnchanged()) << "the identity taken by that read is enough now";
}

TEST_F(FileElementTest, NeverFilledRecordHoldsZeroDigestFields) {
  WatchListFileElement e;
  const std::string record = Store(e);
  // The length counts the closing zero: 32 hex digits and one byte for MD5, 64 and one for SHA-256
  // below.
  EXPECT_EQ(record.substr(kMd5Length, 4), U32Bytes(33));
  EXPECT_EQ(record.substr(kMd5Length + 4, 33), std::string(33, '\0'));
  EXPECT_EQ(record.substr(kShaLength, 4), U32Bytes(65));
  EXPECT_EQ(record.substr(kShaLength + 4, 65), std::string(65, '\0'));
  // After the digests come 15 four-byte fields, so the whole record is 91 + 4 + 65 + 60 = 220
  // bytes long.
  EXPECT_EQ(record.size(), kShaLength + 4 + 65 + 15 * 4);
}

TEST_F(FileElementTest, RecordRoundTrip) {
  root_.WriteFile(kPath, BuildPeWithVersion(FooContent(L"1.2")));
  WatchListFileElement e(kPath);
  e.SetSequenceNumber(5);
  e.SetShortcutName(L"C:\\Menu\\Foo.lnk");
  e.SetInAppPaths(true);
  e.SetSkipVersion("1.3");
  e.FillInfo();

  WatchListFileElement back;
  Archive in(Store(e));
  back.Serialize(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.GetSequenceNumber(), 5u);
  EXPECT_TRUE(back.IsInAppPaths());
  EXPECT_FALSE(back.NeedsInfo());
  // A loaded element counts as filled but stale: its getters answer from the record, while the
  // file may have changed since it was stored.
  EXPECT_TRUE(back.IsStale());
  EXPECT_EQ(back.GetMd5Id(), e.GetMd5Id());
  EXPECT_EQ(back.GetSha256Id(), e.GetSha256Id());
  EXPECT_EQ(back.GetInstallVers(), L"1.2");
  EXPECT_EQ(back.GetInstallVers2(), L"1.2.3.4");
  EXPECT_EQ(back.GetInstallVers3(), L"1.2.3.4 beta");
  EXPECT_EQ(back.GetCompanyNameString(), L"Foo Inc.");
  EXPECT_EQ(back.GetSkipVersion(), "1.3");
  EXPECT_TRUE(back.IsIndependent());
  // Storing the loaded element again must give the same bytes, which also covers fields that have
  // no check of their own above.
  EXPECT_EQ(Store(back), Store(e));
}

TEST_F(FileElementTest, DigestFieldOfAnotherLengthFailsTheLoad) {
  for (size_t at : {kMd5Length, kShaLength}) {
    // The element is made through a pointer because Store takes a non-const reference, which
    // cannot bind to a temporary; it lives until the end of this statement.
    std::string record = Store(*std::make_unique<WatchListFileElement>());
    // One length is a byte too long (34 for 33), the other a byte too short (64 for 65), so both
    // directions are refused.
    const std::string bad = U32Bytes(at == kMd5Length ? 34 : 64);
    record.replace(at, 4, bad);
    WatchListFileElement back;
    Archive in(record);
    EXPECT_THROW(back.Serialize(in), archive_error) << at;
  }
}

TEST_F(FileElementTest, UnterminatedDigestFieldReadsBackInsideTheField) {
  std::string record = Store(*std::make_unique<WatchListFileElement>());
  record[kInfoFilled] = 1;  // so that the getters do not fill
  // Fills the field to its last byte, leaving no closing zero. The getter must stop after 32
  // characters and not run on into the bytes that follow.
  record.replace(kMd5Length + 4, 33, std::string(33, 'a'));
  record.replace(kShaLength + 4, 65, std::string(65, 'b'));
  WatchListFileElement back;
  Archive in(record);
  back.Serialize(in);
  EXPECT_EQ(back.GetMd5Id(), std::string(32, 'a'));
  EXPECT_EQ(back.GetSha256Id(), std::string(64, 'b'));
}

// What a loaded digest field holds behind its text (after a zero byte, or
// its last byte) is not stored again.
TEST_F(FileElementTest, ADigestIsStoredAgainAsItsTextAndZeroBytes) {
  std::string record = Store(*std::make_unique<WatchListFileElement>());
  record[kInfoFilled] = 1;
  // Three letters, a zero and 29 further bytes make up the 33 of the field, so the record keeps
  // its length and the later offsets stay right.
  record.replace(kMd5Length + 4, 33, std::string("abc") + '\0' + std::string(29, 'x'));
  record.replace(kShaLength + 4, 65, std::string(65, 'b'));
  WatchListFileElement back;
  Archive in(record);
  back.Serialize(in);
  EXPECT_EQ(back.GetMd5Id(), "abc");
  const std::string again = Store(back);
  EXPECT_EQ(again.substr(kMd5Length + 4, 33), "abc" + std::string(30, '\0'));
  EXPECT_EQ(again.substr(kShaLength + 4, 65), std::string(64, 'b') + '\0');
}

TEST_F(FileElementTest, TruncatedRecordIsRefusedAtEveryLength) {
  root_.WriteFile(kPath, "x");
  WatchListFileElement e(kPath);
  e.FillInfo();
  const std::string record = Store(e);
  // Starts with no bytes at all and ends one short of the full record. Each round loads into a new
  // element, so nothing carries over from a failed load.
  for (size_t length = 0; length < record.size(); ++length) {
    WatchListFileElement back;
    Archive in(record.substr(0, length));
    EXPECT_THROW(back.Serialize(in), archive_error) << length;
  }
}

// The scan fills and resets while another thread reads: each read sees
// either no digest or the whole one.
TEST_F(FileElementTest, ConcurrentFillAndReadSeeWholeTexts) {
  // A long file keeps each fill busy for a while, which gives the reader more chances to meet one
  // under way.
  root_.WriteFile(kPath, std::string(100000, 'z'));
  const std::string expected = Md5Text(std::string(100000, 'z'));
  WatchListFileElement e(kPath);
  std::atomic<bool> done{false};
  std::thread scanner([&] {
    for (int i = 0; i < 200; ++i) {
      e.ResetInfo();
      e.FillInfo();
    }
    done = true;
  });
  while (!done) {
    // The text is held in a local string, so both comparisons below look at the same value even if
    // the scanner resets the element in between.
    const std::string md5 = e.GetMd5Id();
    ASSERT_TRUE(md5.empty() || md5 == expected) << md5;
  }
  scanner.join();
}

}  // namespace
