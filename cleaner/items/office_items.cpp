// The Office items: the Open Find dialog histories and recently-used lists
// of Office 97 to 2007, the shared "Recent" folder of every generation, and
// the side tools (Publisher, InfoPath, Visio, Outlook searches, Office
// temporary files) per version. The 2010 and 2013 lists are read by the
// dispatcher. Which generation's items are offered is the option defaults'
// choice; a scanner tests no installation.
#include <string>
#include <vector>

#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"

namespace tydra {
namespace {

constexpr plat::HiveId kUser = plat::HiveId::CurrentUser;

// Says which parts of a row's keys are read and in what order; scanOfficeList is the one place
// that acts on it.
enum class ListKind {
  kWord,             // the Open Find tree and values, and the Word options value "Settings"
  kAccess,           // the Open Find tree and values, and MRU<n>/MRUFlags<n> for n = 1..count
  kAccess2007,       // the Open Find tree, and MRU<n>/MRUDate<n>/MRUFlags<n> for n = 1..4
  kKeysThenValues,   // the trees of every key, then the values of every key
  kOpenFindFileMru,  // the Open Find tree, and the values of the File MRU key
};

// One row for one item. Every kind but kKeysThenValues reads keys[0] and keys[1], so such a row
// needs at least two keys; kKeysThenValues takes a list of any length. count matters to kAccess
// alone: kAccess2007 has a fixed range, and the others number nothing.
struct OfficeList {
  int id;
  ListKind kind;
  std::vector<std::wstring> keys;  // the Open Find key first
  int count = 0;
};

// office(L"11.0", L"Word\\Data") gives Software\Microsoft\Office\11.0\Word\Data, a path relative
// to the hive.
std::wstring office(const wchar_t* version, const std::wstring& rest) {
  return L"Software\\Microsoft\\Office\\" + std::wstring(version) + L"\\" + rest;
}
std::wstring openFind(const wchar_t* version, const std::wstring& program) {
  return office(version, L"Common\\Open Find\\" + program);
}

// The caller's Open Find key stays first, followed by three lists, or four with the servers: five
// keys with withServers, four without. FrontPage's own keys carry no version, so the FrontPage
// items of different generations name the same lists.
std::vector<std::wstring> frontPageLists(const std::wstring& first, bool withServers) {
  const std::wstring explorer = L"Software\\Microsoft\\FrontPage\\Explorer\\FrontPage Explorer\\";
  std::vector<std::wstring> keys{first, explorer + L"Recent File List", explorer + L"Recent Page List",
                                 explorer + L"Recent Web List"};
  if (withServers) keys.push_back(explorer + L"Recently Created Servers");
  return keys;
}

const std::vector<OfficeList>& officeLists() {
  using K = ListKind;
  // Built once, on the first call, and never changed afterwards, so references to its rows stay
  // valid. An id stands in one row only. The versions 8.0, 9.0, 10.0, 11.0 and 12.0 are Office 97,
  // 2000, XP, 2003 and 2007.
  static const std::vector<OfficeList> lists = {
      {25, K::kWord, {openFind(L"11.0", L"Microsoft Office Word\\Settings"), office(L"11.0", L"Word\\Data")}},
      {26, K::kAccess, {openFind(L"11.0", L"Microsoft Office Access"), office(L"11.0", L"Access\\Settings")}, 9},
      {27, K::kKeysThenValues,
       {openFind(L"11.0", L"Microsoft Office Excel\\Settings"), office(L"11.0", L"Excel\\Recent Files")}},
      {28, K::kKeysThenValues,
       {openFind(L"11.0", L"Microsoft Office Powerpoint\\Settings"), office(L"11.0", L"Powerpoint\\Recent File List")}},
      {29, K::kKeysThenValues, frontPageLists(openFind(L"11.0", L"Microsoft Office FrontPage\\Settings"), true)},
      {30, K::kWord, {openFind(L"10.0", L"Microsoft Word\\Settings"), office(L"10.0", L"Word\\Data")}},
      {31, K::kAccess, {openFind(L"10.0", L"Microsoft Access\\Settings"), office(L"10.0", L"Access\\Settings")}, 9},
      {32, K::kKeysThenValues, {openFind(L"10.0", L"Microsoft Excel\\Settings"), office(L"10.0", L"Excel\\Recent Files")}},
      {33, K::kKeysThenValues,
       {openFind(L"10.0", L"Microsoft Powerpoint\\Settings"), office(L"10.0", L"Powerpoint\\Recent File List")}},
      {34, K::kKeysThenValues, frontPageLists(openFind(L"10.0", L"Microsoft FrontPage\\Settings"), true)},
      {35, K::kWord, {openFind(L"9.0", L"Microsoft Word"), office(L"9.0", L"Word\\Data")}},
      {36, K::kAccess, {openFind(L"9.0", L"Microsoft Access\\Settings"), office(L"9.0", L"Access\\Settings")}, 9},
      {37, K::kKeysThenValues, {openFind(L"9.0", L"Microsoft Excel\\Settings"), office(L"9.0", L"Excel\\Recent Files")}},
      {38, K::kKeysThenValues,
       {openFind(L"9.0", L"Microsoft Powerpoint\\Settings"), office(L"9.0", L"Powerpoint\\Recent File List")}},
      {39, K::kKeysThenValues, [] {
         // Four keys come back here, and the insert below makes five: the Open Find key, Insert
         // Image, then the file, page and web lists. Position 1 keeps the Open Find key at the
         // front.
         std::vector<std::wstring> keys = frontPageLists(openFind(L"9.0", L"Microsoft FrontPage"), false);
         keys.insert(keys.begin() + 1, L"Software\\Microsoft\\FrontPage\\Editor\\Insert Image");
         return keys;
       }()},
      {40, K::kWord, {openFind(L"8.0", L"Microsoft Word\\Settings"), office(L"8.0", L"Word\\Data")}},
      {41, K::kAccess, {openFind(L"8.0", L"Microsoft Access\\Settings"), office(L"8.0", L"Access\\Settings")}, 10},
      {42, K::kKeysThenValues,
       {openFind(L"8.0", L"Microsoft Excel\\Settings"), office(L"8.0", L"Excel\\Recent File List")}},
      {43, K::kKeysThenValues,
       {openFind(L"8.0", L"Microsoft PowerPoint\\Settings"), office(L"8.0", L"PowerPoint\\Recent File List")}},
      {51, K::kAccess2007, {openFind(L"12.0", L"Microsoft Office Access"), office(L"12.0", L"Access\\Settings")}},
      {52, K::kOpenFindFileMru, {openFind(L"12.0", L"Microsoft Office Excel"), office(L"12.0", L"Excel\\File MRU")}},
      {53, K::kOpenFindFileMru,
       {openFind(L"12.0", L"Microsoft Office PowerPoint"), office(L"12.0", L"PowerPoint\\File MRU")}},
      {54, K::kOpenFindFileMru, {openFind(L"12.0", L"Microsoft Office Word"), office(L"12.0", L"Word\\File MRU")}},
  };
  return lists;
}

// Numbers start at 1, and each number is done for all names before the next: MRU and MRUFlags with
// count 9 give MRU1, MRUFlags1, MRU2 and so on to MRUFlags9, 18 values tried. A count of 0 tries
// none.
void addNumberedValues(CPPGlobalFunction& store, const std::wstring& key, const std::vector<const wchar_t*>& names,
                       int count, int id) {
  for (int n = 1; n <= count; ++n)
    for (const wchar_t* name : names) store.AddRegistryValueIfExists(kUser, key, name + std::to_wstring(n), id);
}

// Shared by every item that has a row; the id passed in picks it. An id without a row records
// nothing.
void scanOfficeList(CPPGlobalFunction& store, int id) {
  for (const OfficeList& list : officeLists()) {
    if (list.id != id) continue;
    const std::vector<std::wstring>& k = list.keys;
    switch (list.kind) {
      case ListKind::kWord:
      case ListKind::kAccess:
        store.ScanRegistryKey(kUser, k[0], 0, id);
        store.ScanRegistryValues(kUser, k[0], id);
        if (list.kind == ListKind::kWord)
          store.AddRegistryValueIfExists(kUser, k[1], L"Settings", id);
        else
          addNumberedValues(store, k[1], {L"MRU", L"MRUFlags"}, list.count, id);
        break;
      case ListKind::kAccess2007:
        store.ScanRegistryKey(kUser, k[0], 0, id);
        addNumberedValues(store, k[1], {L"MRU", L"MRUDate", L"MRUFlags"}, 4, id);
        break;
      case ListKind::kKeysThenValues:
        // Two full passes, so the trees of all keys are scanned ahead of any key's values. Joining
        // the loops would change that order.
        for (const std::wstring& key : k) store.ScanRegistryKey(kUser, key, 0, id);
        for (const std::wstring& key : k) store.ScanRegistryValues(kUser, key, id);
        break;
      case ListKind::kOpenFindFileMru:
        // Each key is read one way only: the first for its tree, the second for its values.
        store.ScanRegistryKey(kUser, k[0], 0, id);
        store.ScanRegistryValues(kUser, k[1], id);
        break;
    }
  }
}

// The "Recent" folder every Office generation shares; its shortcuts are the
// item's to clean.
void scanRecentFolder(CPPGlobalFunction& store, int id) {
  store.ScanFolder(PathUnder(store.folders().roaming, L"\\Microsoft\\Office\\Recent"), 0, 0, id);
}

// Ids do not follow the version order: 144 to 148 run down from 12.0 to 8.0, then 149 and 150 go
// up to 14.0 and 15.0. Item 150 takes the default branch, as would any id without a case.
const wchar_t* sideToolVersion(int id) {
  switch (id) {
    case 144: return L"12.0";
    case 145: return L"11.0";
    case 146: return L"10.0";
    case 147: return L"9.0";
    case 148: return L"8.0";
    case 149: return L"14.0";
    default: return L"15.0";
  }
}

void ScanOfficeSideTools(CPPGlobalFunction& store, int id) {
  if (store.scanCancelled()) return;
  const wchar_t* version = sideToolVersion(id);
  // No version in this path: each of the seven items looks at the same .tmp files and passes its
  // own id for them. FontBmpCache at the end is shared in the same way.
  store.ScanFolderByExtension(PathUnder(store.folders().roaming, L"\\Microsoft\\Office"), {L".tmp"}, 1, L"", id);
  for (const std::wstring& key :
       {office(version, L"Publisher\\Recent File List"), office(version, L"Publisher\\File MRU"),
        office(version, L"InfoPath\\Recent File List"),
        L"Software\\Microsoft\\MSPaper " + std::wstring(version) + L"\\Recent File List"})
    store.ScanRegistryValues(kUser, key, id);
  store.AddRegistryValueIfExists(kUser, office(version, L"Common\\Internet"), L"UseRWHlinkNavigation", id);
  // Tries LastFile1 to LastFile8.
  addNumberedValues(store, office(version, L"Visio\\Application"), {L"LastFile"}, 8, id);
  store.AddRegistryValueIfExists(kUser, office(version, L"Outlook\\Contact"), L"QuickFindMRU", id);
  store.AddRegistryValueIfExists(kUser, office(version, L"Outlook\\Contact"), L"StripSearchMRU", id);
  store.AddRegistryValueIfExists(kUser, office(version, L"Outlook\\Preferences"), L"LocationMRU", id);
  store.AddRegistryValueIfExists(kUser, L"Software\\Microsoft\\Office\\Common", L"FontBmpCache", id);
}

}  // namespace

void InstallOfficeItemScanners(CPPGlobalFunction& store) {
  // A new row in officeLists is installed without a change here. A new side-tool item needs both a
  // wider range below and a case in sideToolVersion, or it would be scanned as 15.0.
  for (const OfficeList& list : officeLists()) store.SetScanner(list.id, &scanOfficeList);
  for (int id : {55, 63, 64, 65, 66, 71, 76}) store.SetScanner(id, &scanRecentFolder);
  for (int id = 144; id <= 150; ++id) store.SetScanner(id, &ScanOfficeSideTools);
}

}  // namespace tydra
