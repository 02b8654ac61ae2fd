/*
 * Checks how the product list is stored, verified, compared and filled. Expected files are built
 * byte by byte with a small writer of their own, so saving and loading are held to a fixed layout
 * and not merely to each other. Most tests save or write to the default path, load into a second
 * list and compare. The file and its MD5 text in the settings form a pair that the verified load
 * checks, so the failure tests look at both. A failed load must leave the list in memory as it
 * was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "catalogue/product_list.h"
#include "inventory/digest.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/failing_disk.h"
#include "support/file_size_limit.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

// Builds the bytes of a productlist.db by hand, in the file's own order.
struct Bytes {
  std::string data;
  // Lowest byte first: 3 becomes 03 00 00 00. Each writer returns the object, so a record can be
  // written as one chain.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& flag(bool v) {
    data.push_back(v ? 1 : 0);
    return *this;
  }
  // The length in bytes comes first and no terminator follows.
  Bytes& text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    data += s;
    return *this;
  }
  // Sixteen bytes: format version 3, the out-of-date count, the installed count, the number of
  // records. Note that the out-of-date count comes before the installed one. Negative counts are
  // stored as their two's complement.
  Bytes& header(int32_t outOfDate, int32_t installed, uint32_t count) {
    return u32(3).u32(static_cast<uint32_t>(outOfDate)).u32(static_cast<uint32_t>(installed)).u32(count);
  }
  // A record whose texts are all empty except the download URL.
  Bytes& plainRecord(int32_t seq, const std::string& url = "") {
    // The order has to match the file exactly, since nothing in it marks the fields. With an empty
    // URL the record is 134 bytes long: 17 here, 52 for each version block and 13 for the details
    // between them.
    flag(false).flag(false).text("").u32(0).u32(static_cast<uint32_t>(seq)).flag(false).flag(false).flag(false);
    version(url);
    text("").flag(false).text("").text("");
    return version("");
  }
  // Eleven texts and two numbers; the URL is the third text. Both the current and the alternate
  // version use this block.
  Bytes& version(const std::string& url) {
    text("").text("").text(url).text("").u32(0).text("").text("").u32(0).text("").text("").text("").text("").text("");
    return *this;
  }
};

// A record with every field distinct.
ProductRecord fullRecord(int32_t seq) {
  ProductRecord r;
  r.seq = seq;
  r.uninstallable = true;
  r.autoUpdate = true;
  r.outOfDate = false;
  r.id = 4242;
  r.outOfDateDisplay = "ood";
  // Filled by position, so a field added in the middle of the struct shifts all values behind it.
  // The "c-" and "a-" prefixes and the different numbers make a swapped field or block show up in
  // the comparison.
  r.current = {11, "c-name", "c-r1", "c-vs", "c-url", "c-r2", "c-date", "c-sum", "c-lic", "c-r3", "c-r4", "c-r5", 1111};
  r.installable = false;
  r.silentInstallable = true;
  r.alternate.info = {22, "a-name", "a-r1", "a-vs", "a-url", "a-r2", "a-date", "a-sum", "a-lic", "a-r3", "a-r4", "a-r5",
                      2222};
  r.alternate.detailText1 = "d1";
  r.alternate.detailText2 = "d2";
  r.alternate.detailText3 = "d3";
  r.reservedFlag = true;
  return r;
}

class ProductListTest : public ::testing::Test {
 protected:
  std::wstring path() const { return DefaultProductListPath(); }
  // The placeholder tells a missing file from an empty one.
  std::string fileBytes() const { return plat::ReadWholeFile(path()).value_or("<none>"); }
  // On failure the ASSERT ends this helper, not the test that called it.
  void writeFile(const std::string& bytes) const { ASSERT_TRUE(plat::WriteFileAtomic(path(), bytes)); }

  TempRoot root;
};

}  // namespace

TEST_F(ProductListTest, OneRecordHasTheFileLayout) {
  ProductList list;
  list.SetInstalledCount(9);
  list.SetOutOfDateCount(4);
  ASSERT_TRUE(list.Insert(fullRecord(7)));
  ASSERT_TRUE(list.SaveFile(path()));

  Bytes expected;
  expected.header(4, 9, 1);
  expected.flag(true).flag(false).text("ood").u32(4242).u32(7).flag(true).flag(false).flag(true);
  // The order in the file is not the order of the struct: the check sum comes first, and the id
  // follows the fourth text.
  expected.text("c-sum").text("c-r1").text("c-url").text("c-r2").u32(11).text("c-name").text("c-date").u32(1111);
  expected.text("c-vs").text("c-lic").text("c-r3").text("c-r4").text("c-r5");
  // The third detail text is stored before the second. Exchanging them would still load, but with
  // the two texts mixed up.
  expected.text("d1").flag(true).text("d3").text("d2");
  expected.text("a-sum").text("a-r1").text("a-url").text("a-r2").u32(22).text("a-name").text("a-date").u32(2222);
  expected.text("a-vs").text("a-lic").text("a-r3").text("a-r4").text("a-r5");
  EXPECT_EQ(fileBytes(), expected.data);

  // Built without a path of its own, so the load can only use the path passed to it.
  ProductList back(L"");
  ASSERT_TRUE(back.LoadFile(path()));
  EXPECT_EQ(back.GetInstalledCount(), 9);
  EXPECT_EQ(back.GetOutOfDateCount(), 4);
  EXPECT_EQ(back.GetFormatVersion(), 3);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(*back.Find(7), fullRecord(7));
}

TEST_F(ProductListTest, AnEmptyListKeepsItsCounts) {
  ProductList list;
  list.SetInstalledCount(-2);
  list.SetOutOfDateCount(5);
  ASSERT_TRUE(list.SaveFile(path()));
  // The -2 is stored as FE FF FF FF and must come back negative.
  EXPECT_EQ(fileBytes(), Bytes().header(5, -2, 0).data);

  ProductList back;
  // The record put in beforehand shows that a load replaces the content, even with a list of no
  // records.
  ASSERT_TRUE(back.Insert(fullRecord(1)));
  ASSERT_TRUE(back.LoadFile(path()));
  EXPECT_EQ(back.size(), 0u);
  EXPECT_EQ(back.GetInstalledCount(), -2);
  EXPECT_EQ(back.GetOutOfDateCount(), 5);
}

TEST_F(ProductListTest, RecordCountBounds) {
  // 4096 records is the most a load accepts. With one more the file is refused as a whole, not
  // cut: neither the records nor the installed count of 1 are taken over.
  for (uint32_t count : {4096u, 4097u}) {
    SCOPED_TRACE(count);
    Bytes b;
    b.header(0, 1, count);
    for (uint32_t i = 0; i < count; ++i) b.plainRecord(static_cast<int32_t>(i + 1));
    writeFile(b.data);
    ProductList list;
    // A longer list is no list this program wrote: the load says so.
    EXPECT_EQ(list.LoadFile(path()), count == 4096);
    EXPECT_EQ(list.size(), count == 4096 ? 4096u : 0u);
    EXPECT_EQ(list.GetInstalledCount(), count == 4096 ? 1 : 0);
  }
}

TEST_F(ProductListTest, ALongListIsSavedAsFarAsItLoadsBack) {
  for (uint32_t count : {4096u, 4097u, 5000u}) {
    SCOPED_TRACE(count);
    ProductList list(path());
    // Inserted from the highest number down to 1, so the records kept cannot simply be the first
    // ones inserted.
    for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(list.Insert(fullRecord(static_cast<int32_t>(count - i))));
    list.SetInstalledCount(static_cast<int32_t>(count));
    // Saving cuts the list and still reports success; written in full, the file would be refused
    // at the next load.
    ASSERT_TRUE(SaveProductListWithCheckSum(list));

    ProductList loaded(path());
    ASSERT_TRUE(LoadProductListVerified(loaded));
    ASSERT_EQ(loaded.size(), 4096u);
    // The count is stored as set: 5000 stays 5000 although only 4096 records are in the file.
    EXPECT_EQ(loaded.GetInstalledCount(), static_cast<int32_t>(count));
    // The lowest sequence ids are kept, each record whole.
    EXPECT_EQ(loaded.records().begin()->second, fullRecord(1));
    EXPECT_EQ(loaded.records().rbegin()->second, fullRecord(4096));
  }
}

TEST_F(ProductListTest, TextLengths) {
  // kMaxText is the last length that loads. The two largest values would be negative as signed
  // 32-bit numbers and must be refused before anything of that size is reserved or read.
  const struct {
    uint32_t storedLength;
    bool loads;
  } cases[] = {{0, true}, {1024, true}, {1025, true}, {ProductList::kMaxText, true},
               {ProductList::kMaxText + 1, false}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedLength);
    Bytes b;
    // A complete record comes first, so a refused length is met when part of the file has already
    // been read. That part must not reach the list.
    b.header(0, 0, 2).plainRecord(1, "first");
    // The second record's download URL claims the length; the bytes follow
    // when there are that many.
    b.flag(false).flag(false).text("").u32(0).u32(2).flag(false).flag(false).flag(false);
    b.text("").text("").u32(c.storedLength);
    if (c.loads) b.data += std::string(c.storedLength, 'u');
    b.text("").u32(0).text("").text("").u32(0).text("").text("").text("").text("").text("");
    b.text("").flag(false).text("").text("").version("");
    writeFile(b.data);

    ProductList list;
    // Tells the outcomes apart: a successful load replaces record 99 with two others, a failed one
    // leaves it alone.
    ASSERT_TRUE(list.Insert(fullRecord(99)));
    EXPECT_EQ(list.LoadFile(path()), c.loads);
    if (c.loads) {
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list.Find(1)->current.downloadUrl, "first");
      EXPECT_EQ(list.Find(2)->current.downloadUrl.size(), c.storedLength);
    } else {
      // A refused length fails the load and loses nothing of the list.
      ASSERT_EQ(list.size(), 1u);
      EXPECT_NE(list.Find(99), nullptr);
    }
  }
}

TEST_F(ProductListTest, LongTextsSurviveUpToTheFormatsBound) {
  ProductList list;
  ProductRecord r = fullRecord(3);
  r.current.downloadUrl = "https://dl.example/x?" + std::string(5000, 'q');
  // Ten bytes over the bound. Saving cuts the text to kMaxText, because a longer one would make
  // the whole file unloadable.
  r.alternate.detailText2 = std::string(ProductList::kMaxText + 10, 'z');
  ASSERT_TRUE(list.Insert(r));
  ASSERT_TRUE(list.SaveFile(path()));
  ProductList back;
  ASSERT_TRUE(back.LoadFile(path()));
  EXPECT_EQ(back.Find(3)->current.downloadUrl, r.current.downloadUrl);
  EXPECT_EQ(back.Find(3)->alternate.detailText2, std::string(ProductList::kMaxText, 'z'));
}

TEST_F(ProductListTest, StoredTextsStopAtTheirFirstZeroByte) {
  Bytes b;
  // The length 7 is given explicitly, since a string built from the literal alone would end at the
  // zero byte. The file holds all seven bytes; the reader has to pass over them all to find the
  // next field, and keeps "abc".
  b.header(0, 0, 1).plainRecord(5, std::string("abc\0def", 7));
  writeFile(b.data);
  ProductList list;
  ASSERT_TRUE(list.LoadFile(path()));
  EXPECT_EQ(list.Find(5)->current.downloadUrl, "abc");
}

TEST_F(ProductListTest, ADuplicateSeqKeepsTheFirstRecord) {
  Bytes b;
  // The third record shows that the reader passes over the whole duplicate and goes on at the
  // right place. Three records are announced and two are kept, which is no error.
  b.header(0, 0, 3).plainRecord(4, "first").plainRecord(4, "second").plainRecord(6, "third");
  writeFile(b.data);
  ProductList list;
  ASSERT_TRUE(list.LoadFile(path()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Find(4)->current.downloadUrl, "first");
  EXPECT_EQ(list.Find(6)->current.downloadUrl, "third");
}

TEST_F(ProductListTest, ATruncatedFileFailsAndLeavesTheListAsItWas) {
  ProductList saved;
  ASSERT_TRUE(saved.Insert(fullRecord(1)));
  ASSERT_TRUE(saved.Insert(fullRecord(2)));
  ASSERT_TRUE(saved.SaveFile(path()));
  const std::string whole = fileBytes();
  // The cuts fall inside the version number, one byte before the end of the 16-byte header, in the
  // middle of the file and one byte before its end.
  for (size_t cut : {size_t{3}, size_t{15}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    writeFile(whole.substr(0, cut));
    ProductList list;
    ASSERT_TRUE(list.Insert(fullRecord(50)));
    // Set to 8 because in the longer cuts the header is complete and holds 0: a reader that took
    // over the counts before the records were read would show here.
    list.SetInstalledCount(8);
    EXPECT_FALSE(list.LoadFile(path()));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.GetInstalledCount(), 8);
  }
}

TEST_F(ProductListTest, NoFileLoadsAsNothingChanged) {
  ProductList list;
  ASSERT_TRUE(list.Insert(fullRecord(1)));
  // A missing file counts as success, so the result alone does not tell whether anything was read.
  EXPECT_TRUE(list.LoadFile(path()));
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(ProductListTest, CheckSumFlow) {
  ProductList list;
  list.SetInstalledCount(2);
  ASSERT_TRUE(list.Insert(fullRecord(1)));
  ASSERT_TRUE(SaveProductListWithCheckSum(list));
  const std::string digest = FileMd5Text(path());
  ASSERT_EQ(digest.size(), 32u);
  // The digest is plain hex digits, so widening it character by character is enough.
  EXPECT_EQ(GetStringSetting(L"Product List Check Sum"), std::wstring(digest.begin(), digest.end()));

  ProductList verified;
  ASSERT_TRUE(LoadProductListVerified(verified));
  EXPECT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified.GetInstalledCount(), 2);

  // One changed byte: refused without loading.
  std::string bytes = fileBytes();
  // Byte 8 is the lowest byte of the installed count, after four bytes each of version and
  // out-of-date count. 2 ^ 1 gives 3, so the file still has a valid form and only the digest gives
  // the change away. The unchecked load below therefore finds 3.
  bytes[8] ^= 1;
  writeFile(bytes);
  ProductList refused;
  EXPECT_FALSE(LoadProductListVerified(refused));
  EXPECT_EQ(refused.GetInstalledCount(), 0);

  // Checks off: what is stored loads anyway.
  SetDwordSetting(L"DEBUG No Save Verify", 1);
  ProductList unchecked;
  EXPECT_TRUE(LoadProductListVerified(unchecked));
  EXPECT_EQ(unchecked.GetInstalledCount(), 3);
}

TEST_F(ProductListTest, NoFileAndNoDigestLoadAnEmptyList) {
  ProductList list;
  // Neither file nor digest is the state before the first save, so it is accepted.
  EXPECT_TRUE(LoadProductListVerified(list));
  EXPECT_EQ(list.size(), 0u);

  // A stored digest without its file is a mismatch.
  SetStringSetting(L"Product List Check Sum", L"00112233445566778899aabbccddeeff");
  EXPECT_FALSE(LoadProductListVerified(list));
  ProductList noPath(L"");
  EXPECT_FALSE(LoadProductListVerified(noPath));
}

TEST_F(ProductListTest, AFailedSaveIsReportedAndEmptiesTheDigest) {
  ProductList good;
  // Stores a digest first, so that its removal by the failed save can be seen.
  ASSERT_TRUE(SaveProductListWithCheckSum(good));
  ASSERT_FALSE(GetStringSetting(L"Product List Check Sum").empty());

  ProductList outside(L"Q:\\nowhere\\productlist.db");  // no such drive: refused
  EXPECT_FALSE(outside.SaveFile(outside.GetFilePath()));
  EXPECT_FALSE(SaveProductListWithCheckSum(outside));
  // An empty digest is left when the save had no earlier file at its path; the next test covers a
  // save over an existing one.
  EXPECT_EQ(GetStringSetting(L"Product List Check Sum"), L"");

  // Stored again because the failed save above has already emptied it.
  ASSERT_TRUE(SaveProductListWithCheckSum(good));
  ProductList noPath(L"");
  EXPECT_FALSE(SaveProductListWithCheckSum(noPath));
  EXPECT_EQ(GetStringSetting(L"Product List Check Sum"), L"");
}

TEST_F(ProductListTest, AFailedSaveKeepsTheOldFileAndItsDigest) {
  ProductList list;
  for (int32_t seq = 1; seq <= 5; ++seq) list.Insert(fullRecord(seq));
  ASSERT_TRUE(SaveProductListWithCheckSum(list));
  const std::string old = plat::ReadWholeFile(list.GetFilePath()).value();
  for (int32_t seq = 6; seq <= 200; ++seq) list.Insert(fullRecord(seq));
  // Room for the settings hive, not for the new list.
  bool saved = true;
  {
    // A record from fullRecord takes 245 bytes, so 200 of them and the header need 49016, about
    // three times the limit. The limit ends with the block, before the results are read.
    testing_support::FileSizeLimit limit(16384);
    saved = SaveProductListWithCheckSum(list);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(plat::ReadWholeFile(list.GetFilePath()).value(), old);
  // The setting has to fit the old bytes again; with the digest of the new list the old file would
  // be refused at the next start.
  EXPECT_EQ(plat::toUtf8(GetStringSetting(L"Product List Check Sum")), Md5Text(old));
  ProductList next;
  EXPECT_TRUE(LoadProductListVerified(next)) << "the next start still takes the old file";
}

// The new digest must be on disk before the file is replaced: when the
// settings cannot be saved, the old file stays, and so does its digest.
TEST_F(ProductListTest, ASaveWhoseDigestCannotBeSavedFirstKeepsTheOldFile) {
  ProductList list;
  list.Insert(fullRecord(1));
  ASSERT_TRUE(SaveProductListWithCheckSum(list));
  const std::string old = fileBytes();
  list.Insert(fullRecord(2));
  {
    testing_support::FailingDisk disk;
    // Only writes to the settings file fail, as on a full disk. The list itself could be written,
    // so an unchanged list file shows that the digest goes first.
    disk.FailAt(plat::FileStep::Write, "user.reg", ENOSPC);
    EXPECT_FALSE(SaveProductListWithCheckSum(list));
  }
  EXPECT_EQ(fileBytes(), old);
  // Opens the root anew, so the verified load meets the state that a new start would find.
  root.Reopen();
  ProductList next;
  ASSERT_TRUE(LoadProductListVerified(next));
  EXPECT_EQ(next.size(), 1u);
}

TEST_F(ProductListTest, HasChanged) {
  // The default counts stay 2 and 1 even for one or three records, so each case differs from the
  // current list in one respect only.
  auto listOf = [](std::vector<ProductRecord> records, int32_t installed = 2, int32_t outOfDate = 1) {
    ProductList list(L"");
    list.SetInstalledCount(installed);
    list.SetOutOfDateCount(outOfDate);
    for (auto& r : records) list.Insert(r);
    return list;
  };
  ProductRecord otherAlternate = fullRecord(2);
  otherAlternate.alternate.info.reserved4 = "changed";
  ProductRecord otherFlag = fullRecord(2);
  otherFlag.silentInstallable = false;
  const ProductList current = listOf({fullRecord(1), fullRecord(2)});
  const struct {
    const char* name;
    ProductList fresh;
    bool changed;
  } cases[] = {
      {"equal", listOf({fullRecord(1), fullRecord(2)}), false},
      {"installed count", listOf({fullRecord(1), fullRecord(2)}, 3), true},
      {"out-of-date count", listOf({fullRecord(1), fullRecord(2)}, 2, 0), true},
      {"an alternate field", listOf({fullRecord(1), otherAlternate}), true},
      {"a flag", listOf({fullRecord(1), otherFlag}), true},
      {"a new product", listOf({fullRecord(1), fullRecord(2), fullRecord(3)}), true},
      {"a product left the report", listOf({fullRecord(1)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fresh list is the first argument, the current one the second. A product missing from
    // either side counts as a change.
    EXPECT_EQ(ProductList::HasChanged(&c.fresh, &current), c.changed);
  }
  // Without one of the two lists there is nothing to compare, and the answer is "changed".
  EXPECT_TRUE(ProductList::HasChanged(nullptr, &current));
  EXPECT_TRUE(ProductList::HasChanged(&current, nullptr));
}

// Only an exact match of the alternate name counts: the same name in the current version, or in
// lower case, is not found. The result is the sequence id, or -1 when there is none.
TEST_F(ProductListTest, FindOwnRecordLooksAtTheAlternateName) {
  ProductList list;
  ProductRecord byCurrent = fullRecord(3);
  byCurrent.current.name = "Harlo Kiv";
  ProductRecord lower = fullRecord(4);
  lower.alternate.info.name = "harlo kiv";
  list.Insert(byCurrent);
  list.Insert(lower);
  EXPECT_EQ(list.FindOwnRecord(), -1);
  ProductRecord own = fullRecord(9);
  own.alternate.info.name = "Harlo Kiv";
  list.Insert(own);
  EXPECT_EQ(list.FindOwnRecord(), 9);
  list.Remove(9);
  EXPECT_EQ(list.FindOwnRecord(), -1);
  list.Remove(12345);  // absent: nothing happens
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(ProductListTest, AReportedProductGetsItsUninstallCommandsAndItsAutomaticDownload) {
  std::vector<int32_t> asked;
  std::vector<AutomaticDownload> queued;
  ReportedProductContext context;
  // Knows only product 7 and notes each question, so the order and number of lookups can be
  // checked at the end.
  context.findUninstall = [&](int32_t seq) -> std::optional<UninstallCommands> {
    asked.push_back(seq);
    if (seq != 7) return std::nullopt;
    return UninstallCommands{"C:\\app\\unins000.exe", "C:\\app\\unins000.exe /SILENT"};
  };
  context.queueDownload = [&](const AutomaticDownload& d) { queued.push_back(d); };

  ProductRecord r;
  r.seq = 7;
  r.id = 555;
  r.autoUpdate = true;
  r.current.id = 123;
  r.current.name = "App";
  r.current.versionString = "2.0";
  r.current.downloadUrl = "http://127.0.0.1/app.exe";
  r.current.checksum = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
  ProductList list;
  list.AddReportedProduct(r, context);
  ASSERT_NE(list.Find(7), nullptr);
  // The uninstall command goes into the second detail text, the silent one into the third.
  EXPECT_EQ(list.Find(7)->alternate.detailText2, "C:\\app\\unins000.exe");
  EXPECT_EQ(list.Find(7)->alternate.detailText3, "C:\\app\\unins000.exe /SILENT");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].sequenceId, 7);
  // Ids are passed on as decimal text: the version id is that of the current version, 123, while
  // the product id is that of the record, 555.
  EXPECT_EQ(queued[0].versionId, "123");
  // Given in upper case and queued in lower case.
  EXPECT_EQ(queued[0].checksum, "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  EXPECT_EQ(queued[0].productId, "555");
  EXPECT_EQ(queued[0].url, "http://127.0.0.1/app.exe");
  EXPECT_EQ(queued[0].displayName, "App");

  // A duplicate seq is refused and asks for no download.
  ProductRecord duplicate = r;
  duplicate.current.name = "Other";
  // The watch list is asked even for a duplicate, before the insert refuses it, which is why 7
  // appears twice in the expected questions.
  list.AddReportedProduct(duplicate, context);
  EXPECT_EQ(list.Find(7)->current.name, "App");
  EXPECT_EQ(queued.size(), 1u);

  // Entered, but no download: no URL, no name, seq 0, no automatic update.
  ProductRecord noUrl = r, noName = r, seqZero = r, manual = r;
  noUrl.seq = 8;
  noUrl.current.downloadUrl.clear();
  noName.seq = 9;
  noName.current.name.clear();
  seqZero.seq = 0;
  manual.seq = 10;
  manual.autoUpdate = false;
  for (const auto& p : {noUrl, noName, seqZero, manual}) list.AddReportedProduct(p, context);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(queued.size(), 1u);
  // Seq 0 is never looked up in the watch list.
  EXPECT_EQ(asked, (std::vector<int32_t>{7, 7, 8, 9, 10}));

  // Without a context nothing is attached or queued.
  ProductList bare;
  // Both callbacks are empty here. Calling an empty std::function throws, so they have to be
  // tested before use.
  bare.AddReportedProduct(r, {});
  EXPECT_EQ(bare.Find(7)->alternate.detailText2, "");
}
