// watchlist.db: its layout, the round trip, damaged files, failed saves and
// the "Watch List Check Sum".
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/settings.h"
#include "flow/watch_list_rows.h"
#include "inventory/digest.h"
#include "inventory/watch_list.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/file_size_limit.h"
#include "support/machine_fixture.h"
#include "support/temp_root.h"

namespace {

using testing_support::MachineFixture;
using watch_list_rows::RowsOf;

// The tests save a list to this path, often change single bytes of the result, and load it into a
// fresh list to compare. The file begins with three little-endian numbers: the version 7, the next
// sequence id and the count of entries. Each entry opens with a byte, 1 for a parent and 0 for a
// file. A child is stored twice, nested in its parent's record and as an entry of its own, and
// loading has to make one element of the two. The later tests add the stored check sum, which
// needs SetFilePath before a save or a verified load.
const std::wstring kDbPath = L"C:\\users\\Public\\Quenlo\\data\\watchlist.db";

// The lowest byte comes first in the file, so the loop starts from the highest. The cast to an
// unsigned byte matters: a plain char of 0x80 or more could be negative and would fill the upper
// bits. The offset must leave four bytes to read.
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

// Overwrites four bytes in place, so the length and the offsets after them stay the same. 1025,
// for instance, is stored as 01 04 00 00.
void PutU32At(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

class WatchListFileTest : public ::testing::Test {
 protected:
  // Saving does not create folders, so the data folder has to exist before any test writes there.
  // The members declared further down are already built when this body runs.
  WatchListFileTest() { machine_.AddFolder(L"C:\\users\\Public\\Quenlo\\data"); }

  // A product folder with two programs and an independent program.
  void Populate(WatchList& list) {
    machine_.AddProgram(L"C:\\Apps\\Foo\\foo.exe", L"Foo");
    machine_.AddProgram(L"C:\\Apps\\Foo\\helper.exe", L"Foo helper");
    machine_.AddProgram(L"C:\\Apps\\tool.exe", L"Tool");
    // The parent takes id 1 and the independent program below takes 2, while the two children get
    // none. Tests that expect a next id of 3 rest on this.
    auto parent = list.CreateParentElement(L"C:\\Apps\\Foo");
    // helper.exe is offered as the signature first and foo.exe second, yet foo.exe is the one
    // expected in the end. The choice must therefore not simply stay with the first offer.
    for (const wchar_t* name : {L"C:\\Apps\\Foo\\helper.exe", L"C:\\Apps\\Foo\\foo.exe"}) {
      auto child = list.CreateFileElement(name, false);
      list.AdoptChild(parent, child);
      child->FillInfo();
      parent->OfferAsSignature(child.get());
    }
    list.CreateFileElement(L"C:\\Apps\\tool.exe", true)->FillInfo();
  }

  std::string Saved(WatchList& list) {
    // EXPECT is used because ASSERT cannot return from a function that has a result. If the save
    // fails and no file is there, the text is empty and the caller's comparison fails as well.
    EXPECT_TRUE(list.SaveFile(kDbPath));
    return plat::ReadWholeFile(kDbPath).value_or("");
  }

  static std::wstring StoredCheckSum() { return GetStringSetting(setting::WatchListCheckSum); }

  testing_support::TempRoot root_;
  MachineFixture machine_{root_};
};

TEST_F(WatchListFileTest, AnEmptyListIsTwelveBytes) {
  WatchList list;
  // The length 12 is given because the text holds zero bytes, and without it the string would end
  // after the first byte. The numbers are version 7, next id 1 and no entries.
  EXPECT_EQ(Saved(list), std::string("\x07\0\0\0\x01\0\0\0\0\0\0\0", 12));
}

// One whole file written by hand from the record tables: a parent holding
// one child, then the child's own entry. Every field holds its own value,
// so a field read or written in another's place shows.
class RecordBytes {
 public:
  // Appends the lowest byte first, the same order U32At reads. Each writer returns the object, so
  // a record can be written as one chain in file order.
  RecordBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  RecordBytes& Byte(uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  // The length counts bytes and no closing zero follows, so an empty text is just four zero bytes.
  RecordBytes& Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    bytes_ += text;
    return *this;
  }
  // Unlike Text, the stored length is the fixed size and the text is filled up with zeros. The 32
  // digits of kMd5 in a field of 33 leave one zero. The text must not be longer than size, or the
  // subtraction wraps round.
  RecordBytes& Field(const std::string& text, size_t size) {
    U32(static_cast<uint32_t>(size));
    bytes_ += text + std::string(size - text.size(), '\0');
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

const char kMd5[] = "0123456789abcdef0123456789abcdef";
const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The file record: fields 1 to 34, each named by its own value.
void FileRecord(RecordBytes& out) {
  // The order is that of the file, not of the numbers in the names: info4 comes second and info2
  // fourth, with info3 only on the next line.
  out.Text("f-info1").Text("f-info4").Text("f-package").Text("f-info2").Text("foo.exe").Text("f-description");
  // The zero at the end of this line is the sequence number, as a child has none of its own. The
  // parent's record holds 7 in the same place.
  out.Byte(1).U32(0x0202).U32(0x0101).Text("f-spare").Text("f-display").Text("f-info3").U32(0);
  out.Text("f-shortcut").Byte(1).Field(kMd5, 33).Field(kSha, 65).Text("C:\\Apps\\Foo\\foo.exe");
  out.Text("f-quiet").Text("f-uninstall").Text("f-install-path").Text("f-vers").Text("f-vers2").Text("f-vers3");
  out.Text("f-skip").Text("f-fixed-file").Text("f-fixed-product").Text("f-file-version").Text("f-product-version");
  out.Text("f-product-name").Text("f-file-description").Text("f-company");
}

TEST_F(WatchListFileTest, TheFileHoldsEachFieldInItsPlace) {
  machine_.AddProgram(L"C:\\Apps\\Foo\\foo.exe", L"Foo");
  RecordBytes file;
  // Version 7, a next id of 8, which is one above the parent's 7, two entries, and the byte that
  // announces a parent.
  file.U32(7).U32(8).U32(2).Byte(1);
  // The parent record: its id and flag, the base record, the signature, the child.
  file.U32(7).Byte(0);
  file.Text("p-info1").Text("p-info4").Text("p-package").Text("p-info2").Text("Foo").Text("p-description");
  file.Byte(0).U32(0x0404).U32(0x0303).Text("p-spare").Text("p-display").Text("p-info3").U32(7);
  file.Text("p-shortcut").Text("C:\\Apps\\Foo").Text("p-quiet").Text("p-uninstall").Text("p-install-path");
  file.Text("p-skip").Text("p-fixed-file").Text("p-fixed-product").Text("p-file-version").Text("p-product-version");
  file.Text("p-product-name").Text("p-file-description").Text("p-company");
  // The signature is stored as its type and the path of its file. The 1 is the number of nested
  // children, so exactly one file record must follow.
  file.U32(kFileNameMatch).Text("C:\\Apps\\Foo\\foo.exe").U32(1);
  FileRecord(file);
  // The 0 announces a file entry. It repeats the nested record byte for byte, as a save writes
  // both from the same element.
  file.Byte(0);
  FileRecord(file);
  ASSERT_TRUE(plat::WriteFileAtomic(kDbPath, file.bytes()));

  WatchList list;
  ASSERT_TRUE(list.LoadFile(kDbPath));
  EXPECT_EQ(list.GetNextSequenceId(), 8u);
  // The child's record was read twice but may count only once, so the list holds the parent and
  // one file.
  ASSERT_EQ(list.GetCount(), 2u);
  const auto parent = std::static_pointer_cast<WatchListParentElement>(list.FindBySequenceId(7));
  ASSERT_NE(parent, nullptr);
  const auto child = std::static_pointer_cast<WatchListFileElement>(list.FindElement(L"C:\\Apps\\Foo\\foo.exe"));
  ASSERT_NE(child, nullptr);
  // The file stores the signature as a path. After loading it has to be tied to the child object
  // that is in the list, not to a separate copy.
  EXPECT_EQ(parent->GetSignatureChild(), child.get());
  const struct {
    const WatchListElement& element;
    const char* prefix;
  } elements[] = {{*parent, "p-"}, {*child, "f-"}};
  for (const auto& [element, prefix] : elements) {
    SCOPED_TRACE(prefix);
    // The captured prefix is made a std::string, since adding two character pointers would not
    // compile. Each expected value is then the text written above, such as "p-info1" or "f-info1".
    const auto text = [prefix = std::string(prefix)](const char* name) { return plat::fromUtf8(prefix + name); };
    EXPECT_EQ(element.GetInfoText1(), text("info1"));
    EXPECT_EQ(element.GetInfoText2(), text("info2"));
    EXPECT_EQ(element.GetInfoText3(), text("info3"));
    EXPECT_EQ(element.GetInfoText4(), text("info4"));
    EXPECT_EQ(element.GetPackageName(), text("package"));
    EXPECT_EQ(element.GetDescription(), text("description"));
    EXPECT_EQ(element.GetDisplayName(), text("display"));
    EXPECT_EQ(element.GetShortcutName(), text("shortcut"));
    EXPECT_EQ(element.GetQuietUninstallString(), text("quiet"));
    EXPECT_EQ(element.GetUninstallString(), text("uninstall"));
    EXPECT_EQ(element.GetInstallPath(), text("install-path"));
    // The skip version is held as UTF-8 while the other texts are wide, so it is converted before
    // the comparison.
    EXPECT_EQ(plat::fromUtf8(element.GetSkipVersion()), text("skip"));
    EXPECT_EQ(element.GetFixedFileVersion(), text("fixed-file"));
    EXPECT_EQ(element.GetFixedProductVersion(), text("fixed-product"));
    EXPECT_EQ(element.GetFileVersionString(), text("file-version"));
    EXPECT_EQ(element.GetProductVersionString(), text("product-version"));
    EXPECT_EQ(element.GetProductNameString(), text("product-name"));
    EXPECT_EQ(element.GetFileDescriptionString(), text("file-description"));
    EXPECT_EQ(element.GetCompanyNameString(), text("company"));
  }
  EXPECT_EQ(parent->GetExeName(), L"Foo");
  EXPECT_EQ(parent->GetSignatureType(), kFileNameMatch);
  EXPECT_EQ(child->GetExeName(), L"foo.exe");
  EXPECT_EQ(child->GetSequenceNumber(), 0u);
  EXPECT_FALSE(child->NeedsInfo());
  EXPECT_TRUE(child->IsInAppPaths());
  EXPECT_EQ(child->GetMd5Id(), kMd5);
  EXPECT_EQ(child->GetSha256Id(), kSha);
  EXPECT_EQ(child->GetInstallVers(), L"f-vers");
  EXPECT_EQ(child->GetInstallVers2(), L"f-vers2");
  EXPECT_EQ(child->GetInstallVers3(), L"f-vers3");

  // Saving again must give the same bytes. This also covers the fields no line above asks for,
  // such as the spare text and the two numbers before it.
  EXPECT_EQ(Saved(list), file.bytes());
}

TEST_F(WatchListFileTest, RoundTripKeepsIdsChildrenAndSignature) {
  WatchList list;
  Populate(list);
  const std::string bytes = Saved(list);
  EXPECT_EQ(U32At(bytes, 0), 7u);
  EXPECT_EQ(U32At(bytes, 4), 3u);
  EXPECT_EQ(U32At(bytes, 8), 4u);  // the parent, its two children and the independent file
  // Byte 12 is the first after the header and tells the kind of the first entry.
  EXPECT_EQ(bytes[12], 1);          // the parent sorts first

  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(back.GetCount(), 4u);
  EXPECT_EQ(back.GetNextSequenceId(), 3u);
  // The dynamic cast gives null for any other type, so this also proves that id 1 came back as a
  // parent and not as a file.
  auto parent = std::dynamic_pointer_cast<WatchListParentElement>(back.FindBySequenceId(1));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->GetTargetName(), L"C:\\Apps\\Foo");
  EXPECT_EQ(parent->GetChildCount(), 2u);
  EXPECT_EQ(parent->GetSignatureType(), kFileNameMatch);
  EXPECT_EQ(parent->GetSignatureTarget(), L"C:\\Apps\\Foo\\foo.exe");
  auto foo = back.FindElement(L"C:\\Apps\\Foo\\foo.exe");
  EXPECT_EQ(parent->GetSignatureChild(), foo.get());
  EXPECT_EQ(back.ParentOf(static_cast<WatchListFileElement&>(*foo)), parent);
  EXPECT_EQ(back.FindBySequenceId(2)->GetTargetName(), L"C:\\Apps\\tool.exe");
  // Only the parent and tool.exe have sequence numbers; the two children stay out of the sorted
  // map after loading too.
  EXPECT_EQ(back.GetSortedElements().size(), 2u);

  EXPECT_EQ(Saved(back), bytes);
}

// While logging, every record read writes its line: a nested child's and
// its own entry's alike.
TEST_F(WatchListFileTest, WhileLoggingEachRecordReadHasItsLine) {
  WatchList list;
  Populate(list);
  // The save comes before logging starts, so the log holds nothing from it.
  Saved(list);
  SetDwordSetting(setting::GenerateLogFile.name, 1);
  CVtLog::StartLogging();
  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  // The log is read while logging is still on, so each line must have reached the file by the time
  // LoadFile returns.
  const std::string log = plat::ReadWholeFile(CurrentLogPath()).value_or("");
  CVtLog::StopLogging();
  const auto count = [&log](const std::string& line) {
    size_t n = 0;
    // The line break is part of the search, so a line that merely begins with the text is not
    // counted. Without it, C:\Apps\Foo would also match inside longer paths such as
    // C:\Apps\Foo\foo.exe.
    for (size_t at = log.find(line + "\r\n"); at != std::string::npos; at = log.find(line + "\r\n", at + 1)) ++n;
    return n;
  };
  const std::string file = "WatchListFileElement::Serialize (read): C:\\Apps\\";
  EXPECT_EQ(count(file + "Foo\\foo.exe"), 2u) << log;
  EXPECT_EQ(count(file + "Foo\\helper.exe"), 2u);
  EXPECT_EQ(count(file + "tool.exe"), 1u);
  EXPECT_EQ(count("WatchListParentElement::Serialize (read): C:\\Apps\\Foo"), 1u);
  EXPECT_EQ(count("WatchListElement::Serialize (read): C:\\Apps\\Foo"), 1u);
}

// C:\Apps\Alpha\a.exe sorts before the folder C:\Apps\Zed that took it
// in (through a shortcut met in the folder): its own entry comes first.
TEST_F(WatchListFileTest, AChildSortingBeforeItsParentKeepsItsParent) {
  machine_.AddProgram(L"C:\\Apps\\Alpha\\a.exe");
  machine_.AddProgram(L"C:\\Apps\\Zed\\z.exe");
  WatchList list;
  auto parent = list.CreateParentElement(L"C:\\Apps\\Zed");
  for (const wchar_t* path : {L"C:\\Apps\\Alpha\\a.exe", L"C:\\Apps\\Zed\\z.exe"}) {
    auto child = list.CreateFileElement(path, false);
    list.AdoptChild(parent, child);
    child->FillInfo();
    parent->OfferAsSignature(child.get());
  }
  // a.exe was offered first and z.exe did not replace it, so the signature points to the child
  // outside the folder. That is the harder case for loading, as the file is read before its
  // parent.
  ASSERT_EQ(parent->GetSignatureTarget(), L"C:\\Apps\\Alpha\\a.exe");
  const std::string bytes = Saved(list);
  ASSERT_EQ(bytes[12], 0) << "the child's own entry is the first";

  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(RowsOf(back), RowsOf(list));
  auto loadedParent = std::static_pointer_cast<WatchListParentElement>(back.FindBySequenceId(1));
  auto alpha = std::static_pointer_cast<WatchListFileElement>(back.FindElement(L"C:\\Apps\\Alpha\\a.exe"));
  // When the parent's record arrives, a.exe has already been read from its own entry. The loader
  // has to join the two; keeping the first as a file of its own would lose the parent.
  EXPECT_EQ(back.ParentOf(*alpha), loadedParent);
  EXPECT_EQ(loadedParent->GetSignatureChild(), alpha.get());
  EXPECT_EQ(Saved(back), bytes);
}

// A parent refused on loading (its path is in the list already) takes its
// nested children with it; the files' own entries then come in as files of
// their own, with everything their records hold.
TEST_F(WatchListFileTest, TheChildrenOfARefusedParentComeInFromTheirOwnEntries) {
  WatchList list;
  Populate(list);
  Saved(list);
  const auto original = std::static_pointer_cast<WatchListFileElement>(list.FindElement(L"C:\\Apps\\Foo\\foo.exe"));

  WatchList back;
  // This parent takes the key c:\apps\foo before the load, so the stored parent with the same path
  // is the one refused.
  const auto holder = back.CreateParentElement(L"C:\\Apps\\Foo");
  ASSERT_TRUE(back.LoadFile(kDbPath));
  // The holder, the two files from the folder and tool.exe. The refused parent adds nothing.
  EXPECT_EQ(back.GetCount(), 4u);
  EXPECT_EQ(back.FindElement(L"C:\\Apps\\Foo"), holder);
  // The files are not handed to the parent that was there already, although their paths lie inside
  // its folder.
  EXPECT_EQ(holder->GetChildCount(), 0u);
  for (const wchar_t* path : {L"C:\\Apps\\Foo\\foo.exe", L"C:\\Apps\\Foo\\helper.exe"}) {
    const auto file = std::dynamic_pointer_cast<WatchListFileElement>(back.FindElement(path));
    ASSERT_NE(file, nullptr) << plat::toUtf8(path);
    // With no parent in the list to carry them, they have to stand as independent files.
    EXPECT_TRUE(file->IsIndependent());
    EXPECT_FALSE(file->NeedsInfo());
  }
  const auto foo = std::static_pointer_cast<WatchListFileElement>(back.FindElement(L"C:\\Apps\\Foo\\foo.exe"));
  EXPECT_EQ(foo->GetMd5Id(), original->GetMd5Id());
  EXPECT_EQ(foo->GetSha256Id(), original->GetSha256Id());
  EXPECT_EQ(foo->GetProductNameString(), L"Foo");
  EXPECT_EQ(foo->GetExeName(), L"foo.exe");
}

TEST_F(WatchListFileTest, AMissingFileLoadsNothingAndSucceeds) {
  WatchList list;
  // A file that is not there is no error, so a first start can load without asking beforehand. The
  // result tells only that nothing was damaged, not that anything was read.
  EXPECT_TRUE(list.LoadFile(L"C:\\users\\Public\\Quenlo\\data\\none.db"));
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(WatchListFileTest, ADamagedFileIsRefusedAndAddsNothing) {
  std::string good;
  {
    WatchList list;
    Populate(list);
    good = Saved(list);
  }
  const std::string md5 = FileMd5Text(L"C:\\Apps\\tool.exe");
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  std::string moreThanThere = good;
  // The file holds four entries and now claims five, so reading runs into the end of the file
  // while looking for the last one.
  PutU32At(moreThanThere, 8, 5);
  cases.push_back({"count above the entries", moreThanThere});
  std::string longText = good;
  // Offset 18 is the header's 12 bytes, the kind byte, the parent's id of 4 bytes and its flag
  // byte. What lies there is the length of the first text.
  PutU32At(longText, 18, 1025);  // the first text of the parent's base record
  cases.push_back({"text of 1025 bytes", longText});
  std::string badDigest = good;
  const size_t digestAt = badDigest.find(md5);
  ASSERT_NE(digestAt, std::string::npos);
  // The digest's length stands in the four bytes ahead of its digits and should be 33. The file is
  // otherwise whole, so only a check of this length can refuse it.
  PutU32At(badDigest, digestAt - 4, 34);
  cases.push_back({"digest length 34", badDigest});
  // The cuts at 1, 38, 75 and so on end the file in the header, within numbers and within texts,
  // without trying every single length.
  for (size_t cut = 1; cut < good.size(); cut += 37) {
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat::WriteFileAtomic(kDbPath, c.bytes));
    WatchList list;
    // One element is present before the load, which gives the list a count of 1 and a next id of
    // 2.
    list.CreateFileElement(L"C:\\Apps\\other.exe", true);
    EXPECT_FALSE(list.LoadFile(kDbPath));
    EXPECT_EQ(list.GetCount(), 1u);
    // The good file carries a next id of 3, so a value of 2 shows that the header was not applied
    // either. Damage may only show near the end, so nothing can enter the list before the whole
    // file has been read.
    EXPECT_EQ(list.GetNextSequenceId(), 2u);
  }
}

// A file of another version, or one that claims an impossible count, holds
// no list: it loads as an empty one, with success, so that the product
// list that goes with it is kept.
TEST_F(WatchListFileTest, AnotherVersionOrAnImpossibleCountLoadsAsAnEmptyList) {
  std::string good;
  {
    WatchList list;
    Populate(list);
    good = Saved(list);
  }
  std::string version6 = good;
  // Only the version changes and the entries remain readable, yet none may be taken over.
  PutU32At(version6, 0, 6);
  std::string tooMany = good;
  // The next id is set to 40 so that its effect can be told from the list's own 2. With version 6
  // the header's id is ignored, whereas with too high a count it is still taken.
  PutU32At(tooMany, 4, 40);
  PutU32At(tooMany, 8, WatchList::kMaxFileCount + 1);
  const struct {
    const char* name;
    std::string bytes;
    uint32_t nextId;
  } cases[] = {{"version 6", version6, 2}, {"count above the limit", tooMany, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat::WriteFileAtomic(kDbPath, c.bytes));
    WatchList list;
    list.CreateFileElement(L"C:\\Apps\\other.exe", true);
    EXPECT_TRUE(list.LoadFile(kDbPath));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetNextSequenceId(), c.nextId) << "a count above the limit still gives the next id";
  }
}

TEST_F(WatchListFileTest, ALongTextIsStoredCutAndStaysReadable) {
  WatchList list;
  auto element = list.CreateFileElement(L"C:\\Apps\\tool.exe", true);
  // In UTF-8 the é takes two bytes, here the 1023rd and 1024th. Cutting between them would leave
  // half a character, so the cut moves back in front of it and 1022 letters remain.
  element->SetDisplayName(std::wstring(1022, L'x') + L"\u00e9tude");  // 'é' straddles byte 1023
  Saved(list);
  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(back.FindBySequenceId(1)->GetDisplayName(), std::wstring(1022, L'x'));
}

TEST_F(WatchListFileTest, LoadingNeverHandsOutAnIdAgain) {
  WatchList list;
  Populate(list);
  std::string bytes = Saved(list);
  // The entries hold the ids 1 and 2, so the loader has to raise the next id to 3. Taking the 1
  // from the header would give a new element the parent's id.
  PutU32At(bytes, 4, 1);  // a next id below the ids in the file
  ASSERT_TRUE(plat::WriteFileAtomic(kDbPath, bytes));
  WatchList back;
  ASSERT_TRUE(back.LoadFile(kDbPath));
  EXPECT_EQ(back.GetNextSequenceId(), 3u);
}

TEST_F(WatchListFileTest, CheckSumFollowsEachSaveAndGuardsTheLoad) {
  WatchList list;
  Populate(list);
  list.SetFilePath(kDbPath);
  ASSERT_TRUE(list.SaveWatchListWithCheckSum());
  // The check sum is the MD5 text of the whole file as it lies on the disk, so a change of any
  // kind to the file is noticed, even one that leaves it loadable.
  EXPECT_EQ(plat::toUtf8(StoredCheckSum()), Md5Text(plat::ReadWholeFile(kDbPath).value()));
  EXPECT_TRUE(list.VerifyWatchListCheckSum());

  WatchList back;
  back.SetFilePath(kDbPath);
  ASSERT_TRUE(back.LoadFileVerified());
  EXPECT_EQ(back.GetCount(), 4u);
}

TEST_F(WatchListFileTest, AChangedFileFailsTheCheckUnlessVerifyingIsOff) {
  WatchList list;
  Populate(list);
  list.SetFilePath(kDbPath);
  ASSERT_TRUE(list.SaveWatchListWithCheckSum());
  std::string bytes = plat::ReadWholeFile(kDbPath).value();
  // Only the next id changes, so LoadFile alone would accept the file. What fails below can come
  // only from the check sum.
  PutU32At(bytes, 4, 99);  // still a whole file, but not the one summed
  ASSERT_TRUE(plat::WriteFileAtomic(kDbPath, bytes));

  EXPECT_FALSE(list.VerifyWatchListCheckSum());
  SetDwordSetting(setting::NoSaveVerify.name, 1);
  EXPECT_TRUE(list.VerifyWatchListCheckSum());
  // The switch has to be off again before the verified load, as verification would pass with it
  // on.
  SetDwordSetting(setting::NoSaveVerify.name, 0);

  WatchList back;
  back.SetFilePath(kDbPath);
  EXPECT_FALSE(back.LoadFileVerified());
  EXPECT_EQ(back.GetCount(), 0u);
  // A refused load also clears the stored check sum and leaves the list empty.
  EXPECT_EQ(StoredCheckSum(), L"");
}

TEST_F(WatchListFileTest, NoPathOrNoFileNeverVerifies) {
  WatchList list;
  EXPECT_FALSE(list.VerifyWatchListCheckSum());
  // Without a path there is nowhere to save, and the failure must not leave a check sum for a file
  // that was not written.
  EXPECT_FALSE(list.SaveWatchListWithCheckSum());
  EXPECT_EQ(StoredCheckSum(), L"");
  list.SetFilePath(kDbPath);
  EXPECT_FALSE(list.VerifyWatchListCheckSum());  // no file and no check sum
}

TEST_F(WatchListFileTest, AFailedSaveKeepsTheOldFileAndItsCheckSum) {
  WatchList list;
  Populate(list);
  list.SetFilePath(kDbPath);
  ASSERT_TRUE(list.SaveWatchListWithCheckSum());
  const std::string old = plat::ReadWholeFile(kDbPath).value();
  // Each file record has 25 texts with a length of 4 bytes, so even with all of them empty 200
  // records take over 20,000 bytes, more than the 16,384 allowed below.
  for (int i = 0; i < 200; ++i) list.CreateFileElement(L"C:\\Apps\\Many\\program" + std::to_wstring(i) + L".exe", true);

  // The new file is far larger than any file the process may now write;
  // the settings hive is small enough to take the check sum.
  bool result = true;
  {
    // The limit lives in its own block so that it is gone before the checks below read the files
    // and load the next list.
    testing_support::FileSizeLimit limit(16384);
    result = list.SaveWatchListWithCheckSum();
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(plat::ReadWholeFile(kDbPath).value(), old);
  // The old file and the old check sum have to stay together. If the new sum were stored although
  // the write failed, the next verified load would refuse a file that is in good order.
  EXPECT_EQ(plat::toUtf8(StoredCheckSum()), Md5Text(old));

  // The next start takes the old file.
  WatchList next;
  next.SetFilePath(kDbPath);
  ASSERT_TRUE(next.LoadFileVerified());
  EXPECT_EQ(next.GetCount(), 4u);
}

TEST_F(WatchListFileTest, ASaveToAPlaceThatCannotHoldItFails) {
  WatchList list;
  EXPECT_FALSE(list.SaveFile(L"C:\\no such folder\\watchlist.db"));
  EXPECT_FALSE(list.SaveFile(L"Z:\\watchlist.db"));
  // The failed save must not have made the missing folder on its way.
  EXPECT_FALSE(plat::PathExists(L"C:\\no such folder"));
}

}  // namespace
