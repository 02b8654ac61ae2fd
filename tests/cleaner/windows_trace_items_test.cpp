// The Windows trace items on a machine root holding their traces and
// look-alikes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cleaner/cleaner_log.h"
#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "item_scan_fixture.h"
#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/scoped_environment.h"

namespace fs = std::filesystem;

namespace {

// Each test lays its traces in the root first and then compares a whole scan with an exact list,
// so an extra find fails as surely as a missing one.
class WindowsTraceItemsTest : public ItemScanTest {
 protected:
  void SetUp() override { store.Init(); }
  std::vector<std::wstring> Scan(int id) { return ScanItem(id, 4, true); }
};

// Lays wanted values next to near misses, in both the user's and the machine's hive, before the
// first scan. Each expected entry reads as hive, key and value name joined by bars.
TEST_F(WindowsTraceItemsTest, RegistryListsReadTheirKeysAndOnlyTheNamedMachineValues) {
  const std::wstring explorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  const std::wstring d3d = L"Software\\Microsoft\\Direct3D\\MostRecentApplication";
  const std::wstring dinput = L"Software\\Microsoft\\DirectInput\\MostRecentApplication";
  const std::wstring ftp = L"Software\\Microsoft\\Ftp\\Accounts";
  const std::wstring wer = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\Debug";
  const auto text = plat::RegValue::String(L"x");
  root.SetHkcuValue(explorer + L"TypedPaths", L"url1", text);
  root.SetHkcuValue(explorer + L"Wallpaper\\MRU", L"0", text);
  root.SetHkcuValue(explorer + L"RunMRU", L"a", text);  // another item's
  root.SetHklmValue(d3d, L"Name", text);
  // A machine value that must stay out: under this key only Name is expected.
  root.SetHklmValue(d3d, L"Other", text);
  root.SetHkcuValue(d3d, L"Name", text);
  root.SetHklmValue(dinput, L"Name", text);  // only the user's are read
  root.SetHkcuValue(dinput, L"Id", text);
  root.SetHkcuValue(dinput, L"Name", text);
  // The user's key is filtered by name too: Id and Name are expected, Other is not.
  root.SetHkcuValue(dinput, L"Other", text);
  root.SetHkcuValue(ftp, L"site", text);
  // The accounts key is read with its subkeys, so the value above and this one are both expected
  // from item 108.
  root.SetHkcuValue(ftp + L"\\ftp.example.com", L"user", text);
  root.SetHkcuValue(wer, L"StoreLocation", text);
  root.SetHklmValue(wer, L"StoreLocation", text);
  EXPECT_EQ(Scan(105), Sorted({L"HKCU|" + explorer + L"TypedPaths|url1", L"HKCU|" + explorer + L"Wallpaper\\MRU|0",
                               L"HKLM|" + d3d + L"|Name", L"HKCU|" + d3d + L"|Name", L"HKCU|" + dinput + L"|Id",
                               L"HKCU|" + dinput + L"|Name"}));
  EXPECT_EQ(Scan(108), Sorted({L"HKCU|" + ftp + L"|site", L"HKCU|" + ftp + L"\\ftp.example.com|user"}));
  EXPECT_EQ(Scan(113), Sorted({L"HKCU|" + wer + L"|StoreLocation", L"HKLM|" + wer + L"|StoreLocation"}));
}

TEST_F(WindowsTraceItemsTest, FileItemsFindTheirFilesAndNoLookAlike) {
  const tydra::BaseFolders& f = store.folders();
  const std::wstring w = f.windows, local = f.local, roaming = f.roaming, common = f.commonAppData;
  // Pairs the files an item must find with look-alikes that differ in one respect, such as the
  // extension, the folder depth or the start of the name. For item 110, m1.dmp directly in
  // MiniDump is found, while notes.txt beside it and deep.dmp one folder further down are not.
  const struct {
    int id;
    std::vector<std::wstring> found, notFound;
  } cases[] = {
      {107, {roaming + L"\\Microsoft\\Windows\\Recent\\AutomaticDestinations\\a.automaticDestinations-ms"}, {}},
      {110,
       {w + L"\\memory.dmp", w + L"\\MiniDump\\m1.dmp", local + L"\\CrashDumps\\app.exe.1.dmp"},
       {w + L"\\MiniDump\\notes.txt", w + L"\\MiniDump\\Sub\\deep.dmp"}},
      {111,
       {L"C:\\FILE0000.CHK", L"C:\\myfile.chk"},
       {L"C:\\x.chk", L"C:\\FOUND.000\\FILE0001.CHK", L"C:\\file.txt"}},
      {112,
       {w + L"\\setup.log", w + L"\\win.bak", w + L"\\foo_log.txt", w + L"\\Microsoft.NET\\Framework\\v4\\ngen.log",
        w + L"\\inf\\setupapi.dev.log", w + L"\\Panther\\setupact.log", w + L"\\ModemLogs\\modem.txt",
        w + L"\\Performance\\WinSAT\\winsat.log", w + L"\\Debug\\UserMode\\userenv.bak", w + L"\\SchedLgU.txt",
        w + L"\\security\\logs\\scecomp.old", w + L"\\Logs\\CBS\\CBS.log", local + L"\\Microsoft\\Windows\\x\\y.log",
        local + L"\\MigWiz\\mig.xml", common + L"\\Microsoft\\Dr Watson\\drwtsn32.log"},
       {w + L"\\notes.txt", w + L"\\inf\\other.log", w + L"\\Debug\\Sub\\deep.log",
        w + L"\\Logs\\CBS\\CBS.persist.txt"}},
      {113,
       {common + L"\\Microsoft\\Windows\\WER\\ReportQueue\\Report1\\Report.wer",
        local + L"\\Microsoft\\Windows\\WER\\ReportArchive\\R\\a.cab", local + L"\\ElevatedDiagnostics\\1\\d.etl"},
       {local + L"\\Microsoft\\Windows\\WER\\Other\\b.wer"}},
  };
  // The files of all cases are laid before any item is scanned, so each item also has to pass over
  // the traces that belong to the others.
  for (const auto& c : cases) {
    for (const auto& path : c.found) root.AddFile(path, "trace");
    for (const auto& path : c.notFound) root.AddFile(path, "keep");
  }
  // The look-alikes need no check of their own, because any of them in the results would break the
  // equality.
  for (const auto& c : cases) EXPECT_EQ(Scan(c.id), Sorted(c.found)) << c.id;
}

// All the names used here fit item 112 or lie in a folder it searches, so an empty result comes
// from the file's state or the link and not from the name.
TEST_F(WindowsTraceItemsTest, AHeldSchedulerLogAndLinksOutOfTheRootAreLeftAlone) {
  const std::wstring w = store.folders().windows;
  root.AddFile(w + L"\\SchedLgU.txt", "held");
  // Taking the owner's write permission from the file on the host is how the log is made to look
  // held. The same file is found by item 112 when it is left writable.
  fs::permissions(root.temp().Host(w + L"\\SchedLgU.txt"), fs::perms::owner_write, fs::perm_options::remove);
  root.AddLink(w + L"\\Logs\\home", root.decoys() / "home");
  // The link sits where setup.log is found and has a matching extension, but its target is outside
  // the root.
  root.AddLink(w + L"\\host.log", root.decoys() / "host" / "etc" / "hosts.log");
  EXPECT_TRUE(Scan(112).empty());
}

// There is no resolver cache in a machine root, and no clipboard without a
// display: the two items find nothing and leave no trace of having looked.
TEST_F(WindowsTraceItemsTest, WithoutADisplayTheClipboardAndTheDnsCacheFindNothing) {
  testing_support::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  // Comparing the whole content before and after shows that looking wrote nothing into the root.
  const auto before = root.MachineContents();
  EXPECT_TRUE(Scan(109).empty());
  EXPECT_TRUE(Scan(114).empty());
  EXPECT_EQ(root.MachineContents(), before);
}

// A clipboard whose formats are given.
struct GivenClipboard : plat::Clipboard {
  explicit GivenClipboard(plat::ClipboardFormats given) : formats(std::move(given)) {}
  plat::ClipboardFormats Formats() override { return formats; }
  bool Empty() override { return false; }
  plat::ClipboardFormats formats;
};

// The clipboard is found when more than one format holds data; one that
// cannot be read finds nothing, and the log says why.
TEST_F(WindowsTraceItemsTest, TheClipboardIsFoundWhenMoreThanOneFormatHoldsData) {
  using plat::ClipboardStatus;
  // The item has a single result with a fixed text, whichever formats hold data.
  const std::vector<std::wstring> found{tydra::ClipboardDataText()};
  // One format is not enough and four are. A clipboard that was read but gives no result must not
  // be logged, unlike the two that could not be read.
  const struct {
    const char* name;
    plat::ClipboardFormats formats;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"empty", {ClipboardStatus::kRead, 0, ""}, {}},
      {"one format", {ClipboardStatus::kRead, 1, ""}, {}},
      {"text", {ClipboardStatus::kRead, 4, ""}, found},
      {"no display", {ClipboardStatus::kNoDisplay, 0, "there is no display"}, {}},
      {"no answer", {ClipboardStatus::kNoAnswer, 0, "the owner did not answer"}, {}},
  };
  tydra::CleanerLog log(L"C:\\log");
  // The log has to be in place before the first scan, as the reasons are written while scanning.
  tydra::InstallLibraryLog(&log);
  for (const auto& c : cases) {
    plat::SetClipboard(std::make_shared<GivenClipboard>(c.formats));
    EXPECT_EQ(Scan(109), c.expected) << c.name;
  }
  // Only a pointer to the local log was installed, so it is taken back before the log goes out of
  // scope.
  tydra::InstallLibraryLog(nullptr);
  plat::SetClipboard(nullptr);
  const auto text = plat::ReadWholeFile(log.CurrentPath());
  ASSERT_TRUE(text);
  // The log file is UTF-16LE and is decoded before it is searched.
  const std::wstring lines = plat::fromUtf16le(*text);
  EXPECT_NE(lines.find(L"Clipboard not read: there is no display"), std::wstring::npos) << plat::toUtf8(lines);
  EXPECT_NE(lines.find(L"Clipboard not read: the owner did not answer"), std::wstring::npos);
  // The second "Clipboard not read" in the log has to be the one about the owner. A repeated line
  // about the display, or a line from one of the readable cases, would come before it and shift
  // the position.
  EXPECT_EQ(lines.find(L"Clipboard not read", lines.find(L"Clipboard not read") + 1),
            lines.find(L"Clipboard not read: the owner"));  // one line each
}

}  // namespace
