// Scans on the cleaner's generated machine root: what each category pass
// reports with given options, and that a scan with every option on changes
// nothing on the machine and reaches nothing outside it.
#include <gtest/gtest.h>

#include "cleaner/privacy_items.h"
#include "cleaner/tydra_app.h"
#include "platform/machine_root.h"
#include "platform/restore_point.h"
#include "platform/text.h"
#include "support/cleaner_root.h"
#include "support/fake_process_table.h"

using testing_support::CleanerRoot;

namespace {

// Ends in a backslash so that a key name can be appended directly.
constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// The traces the root holds: registry lists of several items, a temporary
// tree with links out of the root, and the decoys CleanerRoot keeps outside.
void layTraces(CleanerRoot& root) {
  const auto text = [](const wchar_t* value) { return plat::RegValue::String(value); };
  root.SetHkcuValue(L"Software\\Microsoft\\Internet Explorer\\TypedURLs", L"url1", text(L"http://example.com/"));
  root.SetHkcuValue(std::wstring(kExplorer) + L"RunMRU", L"a", text(L"regedit\\1"));
  // The list's order value lies next to the entry "a". The expected results name only "3 a", so
  // this value is not reported as a trace of its own.
  root.SetHkcuValue(std::wstring(kExplorer) + L"RunMRU", L"MRUList", text(L"a"));
  root.SetHkcuValue(std::wstring(kExplorer) + L"WordWheelQuery", L"0", plat::RegValue{plat::REG_BINARY, "f\0o\0o\0\0\0"});
  root.SetHkcuValue(L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Paint\\Recent File List", L"File1",
                    text(L"C:\\pic.bmp"));
  // Two Office versions, so that items 70 and 73 find one entry each and can be told apart.
  root.SetHkcuValue(L"Software\\Microsoft\\Office\\14.0\\Word\\File MRU", L"Item 1", text(L"[F00000000]*C:\\a.docx"));
  root.SetHkcuValue(L"Software\\Microsoft\\Office\\15.0\\Excel\\File MRU", L"Item 1", text(L"[F00000000]*C:\\b.xlsx"));
  root.AddFile(L"C:\\windows\\temp\\old.tmp", "junk");
  // The link leads out of the root into the decoys. A scan that followed it would report more than
  // old.tmp for item 77, or touch files it must not.
  root.AddLink(L"C:\\windows\\temp\\home", root.decoys() / "home");
}

using Found = std::vector<std::wstring>;  // "id value-name" (files: "id path") in the order found

// mask may join several category bits, and options may name items of categories outside the mask,
// which then must not be reported.
struct PassCase {
  const char* name;
  int mask;
  std::vector<int> options;
  Found expected;
};

// Options are given out of order on purpose: {5, 3, 104} is reported as 3, 104, 5.
// InternetOptionsOff switches on items of other categories only, so mask 1 finds nothing. Mask 15
// is 1 + 2 + 4 + 8 and joins the results of all four passes.
const PassCase kCases[] = {
    {"InternetTypedAddresses", 1, {59}, {L"59 url1"}},
    {"InternetOptionsOff", 1, {3, 70}, {}},
    {"JunkTemporaryFilesWithoutTheLinkedHome", 2, {77, 81, 96}, {L"77 C:\\windows\\temp\\old.tmp"}},
    {"WindowsListsInPassOrder", 4, {5, 3, 104}, {L"3 a", L"104 0", L"5 File1"}},
    {"OfficeGenerations", 8, {73, 70}, {L"70 Item 1", L"73 Item 1"}},
    {"EveryCategory", 15, {59, 3, 70}, {L"59 url1", L"3 a", L"70 Item 1"}},
};

class ScanRootTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(ScanRootTest, ReportsTheTracesOfTheOptionsOn) {
  CleanerRoot root;
  layTraces(root);
  // Keeps the browsers of the machine that runs the tests out of the scan.
  testing_support::FakeProcessTableScope processes;
  tydra::CancelFlags cancel;
  tydra::CTydraApp app(cancel);
  app.InitInstance();
  // InitInstance wrote the default options on this first start. They are removed so that only the
  // case's own options are on.
  plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::OptionsKey(tydra::kOptionsSection));
  for (int id : GetParam().options) root.SetOption(tydra::FindItem(id)->optionKey, 1);
  // Both callbacks are null: the scan has to work without a host to report to or to ask.
  app.ScanCategories(nullptr, nullptr, GetParam().mask);
  Found found;
  // Results are kept per category, so they are joined in the order of kCategories. An entry is
  // named by its value, or by its path when it has no value name, as files do.
  for (int category : tydra::kCategories)
    for (const auto& item : app.store().Results(category))
      found.push_back(std::to_wstring(item->itemId) + L" " + (item->valueName().empty() ? item->path() : item->valueName()));
  EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanRootTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanRootSafety, AScanWithEveryOptionOnChangesNothing) {
  // Each layout gets its own root, app and process table, so nothing carries over from one to the
  // other.
  for (auto layout : {CleanerRoot::Layout::Plain, CleanerRoot::Layout::MadeByWine}) {
    SCOPED_TRACE(layout == CleanerRoot::Layout::Plain ? "plain root" : "root made by Wine");
    CleanerRoot root(layout);
    layTraces(root);
    testing_support::FakeProcessTableScope processes;
    tydra::CancelFlags cancel;
    tydra::CTydraApp app(cancel);
    app.InitInstance();
    for (int id = 0; id < tydra::kItemCount; ++id) root.SetOption(tydra::FindItem(id)->optionKey, 1);
    const auto decoys = root.DecoyContents();
    // Taken after the options are written, since those are registry changes too and would
    // otherwise look like the scan's doing.
    const auto before = root.MachineContents();
    app.ScanCategories(nullptr, nullptr, 15);
    EXPECT_EQ(root.MachineContents(), before);
    EXPECT_EQ(root.DecoyContents(), decoys);
    // Guards the comparisons above: a scan that found nothing would leave the machine unchanged as
    // well, and prove little.
    EXPECT_FALSE(app.store().Results(4).empty());
  }
}

}  // namespace
