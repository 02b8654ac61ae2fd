// A copy of the cleaner plug-in with no store reader beside it, loaded by a
// program that has none beside it either (this one, built into a folder of
// its own): the items of Internet Explorer's stores find nothing and the log
// says why, the clean deletes no file of the stores and leaves them whole,
// and the other items are cleaned as ever.
#include <gtest/gtest.h>

#include <filesystem>

#include "cleaner/log_lines.h"
#include "cleaner/privacy_items.h"
#include "cleaner/progress_recorder.h"
#include "cleaner/tydra_contract.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/shared_library.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/index_dat.h"

namespace fs = std::filesystem;

// The plug-in is driven as a host drives it: opened from disk, asked for its entry table, scanned,
// then cleaned. The stores get real index.dat contents and files beside them, so an unchanged
// result cannot come from there having been nothing to find.
TEST(PluginWithoutItsReader, LeavesInternetExplorersStoresAndTheirFilesAndSaysWhy) {
  testing_support::CleanerRoot root;
  // Every other item is set to 0 outright, so no default option can add findings or log lines.
  // Item 77 is the control: it needs no reader and must still work.
  for (int id = 0; id < tydra::kItemCount; ++id)
    root.SetOption(tydra::FindItem(id)->optionKey, id == 7 || id == 8 || id == 9 || id == 77 ? 1 : 0);
  const std::wstring cache = plat::SpecialFolderPath(plat::CSIDL_INTERNET_CACHE).value_or(L"") + L"\\Content.IE5";
  const std::wstring cookies = plat::SpecialFolderPath(plat::CSIDL_COOKIES).value_or(L"");
  testing_support::IndexDat content;
  content.wine = true;
  content.directories = {"AB12CD34"};
  content.entries = {{"http://a.example/page.htm", "page[1].htm", 0, false}};
  // The built bytes are kept to compare with the file after the clean.
  const std::string contentStore = testing_support::BuildIndexDat(content);
  root.AddFile(cache + L"\\index.dat", contentStore);
  root.AddFile(cache + L"\\AB12CD34\\page[1].htm", "page");
  testing_support::IndexDat cookieStore;
  cookieStore.wine = true;
  cookieStore.entries = {{"Cookie:alice@tracker.net/", "alice@tracker[1].txt", 0xFF, true}};
  const std::string cookiesStore = testing_support::BuildIndexDat(cookieStore);
  root.AddFile(cookies + L"\\index.dat", cookiesStore);
  root.AddFile(cookies + L"\\alice@tracker[1].txt", "id\nv\ntracker.net/\n");
  root.AddFile(L"C:\\windows\\temp\\old.tmp", "junk");

  const fs::path copy = root.path() / "plugin-copy";
  fs::create_directories(copy);
  fs::copy_file(TYDRA_REAL_PLUGIN, copy / "libTydra_SDK.so");
  // Both folders are checked first, because a reader in either would make the expectations below
  // meaningless.
  ASSERT_FALSE(fs::exists(copy / "url_cache_reader"));
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "url_cache_reader"));
  std::string error;
  auto plugin = plat::SharedLibrary::Open(copy / "libTydra_SDK.so", error);
  ASSERT_TRUE(plugin) << error;
  const auto getEntries = reinterpret_cast<TydraGetEntriesFn>(plugin->Symbol(TYDRA_GET_ENTRIES_SYMBOL));
  ASSERT_TRUE(getEntries);
  // The table belongs to the plug-in, so it may be used only while the library is open.
  const TydraEntryTable* entries = getEntries(TYDRA_CONTRACT_VERSION);
  ASSERT_TRUE(entries);
  const auto yes = [](int) -> char { return 1; };

  testing_support::ProgressRecorder recorder;
  TydraGetEntry<TYDRA_ENTRY_SCAN_CATEGORIES>(*entries)(&testing_support::ProgressRecorder::Progress, yes, 1 | 2);
  std::vector<std::wstring> found;
  for (const auto& call : recorder.calls)
    if (call.status == TYDRA_SCAN_ITEM_FOUND) found.push_back(plat::foldCase(call.text));
  // The whole list is compared, so a finding from items 7, 8 or 9 fails here just as a missing
  // temporary file does.
  EXPECT_EQ(found, std::vector<std::wstring>{L"c:\\windows\\temp\\old.tmp"});
  TydraGetEntry<TYDRA_ENTRY_CLEAN_CATEGORIES>(*entries)(&testing_support::ProgressRecorder::Progress, yes, 1 | 2);
  // Nothing may call through getEntries or entries from here on.
  plugin.reset();

  EXPECT_FALSE(plat::PathExists(L"C:\\windows\\temp\\old.tmp"));
  EXPECT_TRUE(plat::FileExists(cache + L"\\AB12CD34\\page[1].htm"));
  EXPECT_TRUE(plat::FileExists(cookies + L"\\alice@tracker[1].txt"));
  // Existence would not show an entry rewritten in place, so the index files are compared byte for
  // byte.
  EXPECT_EQ(plat::ReadWholeFile(cache + L"\\index.dat"), contentStore);
  EXPECT_EQ(plat::ReadWholeFile(cookies + L"\\index.dat"), cookiesStore);
  const std::wstring folder = L"C:\\users\\" + plat::Root().userName() + L"\\AppData\\Roaming\\Sorvan\\Tydra";
  // The scan and the clean have both run by now; a reason repeated by the clean would bring the
  // count above three.
  const auto why = testing_support::LinesWith(testing_support::CleanerLogLines(folder), {L"finds nothing", L"url_cache_reader"});
  EXPECT_EQ(why.size(), 3u) << "one line for each of the three items";
}
