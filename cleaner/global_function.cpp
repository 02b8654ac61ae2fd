/*
 * Holds the cleaner's options and scan results and runs the scan of a single item. Init must come
 * first: it fills the folders, the detected programs and the scanner table that later calls read.
 * ScanItem picks an item's scanner, or a plain registry list, and the scanners report back through
 * AddItem, AddDatabaseRow or AddUrlCacheEntry. These build a CPrivacyItem and pass it to File,
 * which stores it under its category and tells the progress callback. Items that share one store
 * on disk are kept from being scanned twice by sharedStoreFlags_.
 */
#include "cleaner/global_function.h"

#include <algorithm>

#include <utility>

#include "cleaner/cookie_stores.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/language.h"
#include "cleaner/option_defaults.h"
#include "cleaner/system_helpers.h"
#include "platform/files.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace tydra {
namespace {

bool isCookieItem(int id) { return id == 9 || id == 13 || id == 24 || id == 48 || id == 58 || id == 62; }

// A file's size in bytes; 0 for a folder or a file that cannot be read.
// The size of the file at the path; 0 when no file is there (`isFile` says which).
double measuredSize(const std::wstring& path, bool* isFile = nullptr) {
  const auto info = plat::GetFileInfo(path);
  const bool file = info && !info->isDirectory;
  if (isFile) *isFile = file;
  return file ? static_cast<double>(info->size) : 0.0;
}

bool isJumpListPath(const std::wstring& path) {
  const std::wstring lower = plat::foldCase(path);
  return lower.find(L"customdestinations") != std::wstring::npos ||
         lower.find(L"automaticdestinations") != std::wstring::npos;
}

// The key whose values are the traces of a registry-list item, or null.
const wchar_t* RegistryListKey(int id) {
  switch (id) {
    case 3: return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";
    case 5: return L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Paint\\Recent File List";
    case 6: return L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Wordpad\\Recent File List";
    case 59: return L"Software\\Microsoft\\Internet Explorer\\TypedURLs";
    case 67: return L"Software\\Microsoft\\Office\\14.0\\Access\\File MRU";
    case 68: return L"Software\\Microsoft\\Office\\14.0\\Excel\\File MRU";
    case 69: return L"Software\\Microsoft\\Office\\14.0\\PowerPoint\\File MRU";
    case 70: return L"Software\\Microsoft\\Office\\14.0\\Word\\File MRU";
    case 72: return L"Software\\Microsoft\\Office\\15.0\\Access\\File MRU";
    case 73: return L"Software\\Microsoft\\Office\\15.0\\Excel\\File MRU";
    case 74: return L"Software\\Microsoft\\Office\\15.0\\PowerPoint\\File MRU";
    case 75: return L"Software\\Microsoft\\Office\\15.0\\Word\\File MRU";
    case 104: return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\WordWheelQuery";
    default: return nullptr;
  }
}

std::wstring folder(int csidl) { return plat::SpecialFolderPath(csidl).value_or(L""); }

}  // namespace

std::wstring OptionsKey(const std::wstring& section) {
  return std::wstring(kProductKey) + L"\\PPOptions\\" + section;
}

void CPPGlobalFunction::Init() {
  folders_.windows = folder(plat::CSIDL_WINDOWS);
  folders_.system = folder(plat::CSIDL_SYSTEM);
  folders_.roaming = folder(plat::CSIDL_APPDATA);
  folders_.local = folder(plat::CSIDL_LOCAL_APPDATA);
  folders_.documents = folder(plat::CSIDL_PERSONAL);
  folders_.programFiles = folder(plat::CSIDL_PROGRAM_FILES);
  folders_.programFilesX86 = folder(plat::CSIDL_PROGRAM_FILESX86);
  folders_.temp = plat::TempFolder();
  folders_.desktop = folder(plat::CSIDL_DESKTOPDIRECTORY);
  folders_.commonDesktop = folder(plat::CSIDL_COMMON_DESKTOPDIRECTORY);
  folders_.commonAppData = folder(plat::CSIDL_COMMON_APPDATA);
  folders_.publicFolder = plat::ExpandEnvironmentStrings(L"%PUBLIC%");
  folders_.profile = plat::ExpandEnvironmentStrings(L"%USERPROFILE%");
  // The first three characters are the drive root: "C:\Windows\system32" gives "C:\". A missing
  // system folder gives an empty text.
  folders_.systemDriveRoot = folder(plat::CSIDL_SYSTEM).substr(0, 3);
  // Must stay in lower case, because AddFileIfExists looks for it in case-folded paths.
  folders_.boot = L"c:\\boot";
  is64Bit_ = IsWow64();
  ClearSharedStoreFlags();
  // A fresh object, so that a second Init does not carry over earlier findings.
  detection_ = InstallDetection();
  detection_.Run();
  maxthonMajorVersion_ = detection_.values().maxthon;
  InstallItemScanners(*this);
  options_.fill(1);
  cookieKeepList_ = DefaultCookieKeepList();
  // The option list depends on the detected versions, so this has to follow detection_.Run.
  if (CheckFirstRun()) {
    BuildOptionList(*this, detection_.values(), GetOsMajorVersion());
    ClearFirstRunMarker();
  }
}

void CPPGlobalFunction::LoadOptions() {
  // FindItem is dereferenced without a test, so every id below kItemCount must have a row in the
  // item table. An option absent from the registry becomes 0 here, replacing the 1 that Init set.
  for (int id = 0; id < kItemCount; ++id) options_[id] = ReadOptionDword(kOptionsSection, FindItem(id)->optionKey);
}

// A missing key, a missing value and a value that is no number all give 0, so callers cannot tell
// them from a stored 0.
int CPPGlobalFunction::ReadOptionDword(const std::wstring& section, const std::wstring& name) const {
  RegistryKey key(plat::HiveId::CurrentUser, kKeyRead);
  if (!key.Open(OptionsKey(section), false)) return 0;
  const auto value = key.QueryValue(name);
  const auto number = value ? value->asDword() : std::nullopt;
  return number ? static_cast<int>(*number) : 0;
}

// Writes the registry and leaves options_ alone; LoadOptions brings that array up to date. A
// negative number survives the round trip: -1 is stored as 0xFFFFFFFF and read back as -1.
bool CPPGlobalFunction::WriteOptionDword(const std::wstring& section, const std::wstring& name, int value) {
  RegistryKey key(plat::HiveId::CurrentUser);
  return key.Open(OptionsKey(section), true) && key.SetValue(name, plat::RegValue::Dword(static_cast<uint32_t>(value)));
}

int CPPGlobalFunction::GetOption(int id) const { return id >= 0 && id < kItemCount ? options_[id] : 0; }

void CPPGlobalFunction::SetCallbacks(TydraProgressCallback progress, TydraCloseBrowsersCallback closeBrowsers) {
  progress_ = progress;
  closeBrowsers_ = closeBrowsers;
}

const std::wstring CPrivacyItem::kNone;
const std::vector<long long> CPrivacyItem::kNoRows;

std::wstring CPrivacyItem::path() const {
  return details_ && details_->pathIsWide ? details_->widePath : plat::fromUtf8(path_);
}

// Keeps the path as UTF-8 where that loses nothing and otherwise as wide text in the details
// block. A lone surrogate such as U+D800, possible in a Windows file name, takes the second way,
// so that path() returns exactly what was set.
void CPrivacyItem::SetPath(std::wstring_view path) {
  // UTF-8 carries every Unicode scalar value: no surrogate, nothing above
  // U+10FFFF.
  const bool carried = std::all_of(path.begin(), path.end(), [](wchar_t c) {
    return static_cast<char32_t>(c) < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF);
  });
  path_ = carried ? plat::toUtf8(path) : std::string();
  // Spares the common item a details block. If one exists, the code below must still run, or
  // path() would go on returning an earlier wide path.
  if (carried && !details_) return;
  details().widePath = carried ? std::wstring() : std::wstring(path);
  details().pathIsWide = !carried;
}

CPrivacyItem::Details& CPrivacyItem::details() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

void CPrivacyItem::SetValueName(std::wstring valueName) {
  // An empty name needs no block of its own, but it must overwrite an older name when a block is
  // already there.
  if (!valueName.empty() || details_) details().valueName = std::move(valueName);
}

void CPrivacyItem::SetExtra(std::wstring extra) {
  if (!extra.empty() || details_) details().extra = std::move(extra);
}

void CPrivacyItem::SetStore(std::wstring databasePath, std::wstring table, std::vector<long long> rowIds) {
  Details& d = details();
  d.databasePath = std::move(databasePath);
  d.table = std::move(table);
  d.rowIds = std::move(rowIds);
}

void CPPGlobalFunction::AddItem(int kind, int id, const std::wstring& path, const std::wstring& valueName,
                                plat::HiveId rootKey, int flag, bool sizeGiven, double size,
                                const std::wstring& extra, const plat::FileInfo* measured) {
  // Jump list files are not reported under item 0.
  if (id == 0 && isJumpListPath(path)) return;
  if (isCookieItem(id) && IsCookieKept(cookieKeepList_, path)) return;
  auto item = std::make_unique<CPrivacyItem>();
  item->kind = kind;
  item->itemId = id;
  item->SetPath(path);
  item->SetValueName(valueName);
  item->rootKey = rootKey;
  item->flag = flag;
  item->sizeGiven = sizeGiven ? 1 : 0;
  // SettledSize also sets seenAsFile, in the cases where it measures the path itself or is handed
  // a measurement.
  item->size = SettledSize(id, path, valueName, sizeGiven, size, measured, item->seenAsFile);
  item->SetExtra(extra);
  File(std::move(item));
}

namespace {

// A result that stands for an entry of a store file (size 0), shown by its text.
std::unique_ptr<CPrivacyItem> storeEntry(int kind, int id, const std::wstring& shownText, const std::wstring& store) {
  auto item = std::make_unique<CPrivacyItem>();
  item->kind = kind;
  item->itemId = id;
  item->SetPath(shownText);
  item->sizeGiven = 1;
  item->SetStore(store);
  return item;
}

}  // namespace

void CPPGlobalFunction::AddDatabaseRow(int id, const std::wstring& shownText, const std::wstring& databasePath,
                                       const std::wstring& table, std::vector<long long> rowIds) {
  auto item = storeEntry(kDatabaseRow, id, shownText, databasePath);
  // Replaces the store set by storeEntry, which knew only the database path, with the table and
  // row ids included.
  item->SetStore(databasePath, table, std::move(rowIds));
  File(std::move(item));
}

void CPPGlobalFunction::AddUrlCacheEntry(int id, const std::wstring& url, const std::wstring& storePath) {
  File(storeEntry(kUrlCacheEntry, id, url, storePath));
}

// The order of the tests matters: a given size wins over everything, then come the items with
// rules of their own, and the rest are measured at their path. A measurement made during the walk
// saves opening the file again.
double CPPGlobalFunction::SettledSize(int id, const std::wstring& path, const std::wstring& valueName,
                                      bool sizeGiven, double size, const plat::FileInfo* measured,
                                      bool& seenAsFile) const {
  if (sizeGiven || id == 7) return size;
  if (id == 22 || id == 56) return plat::PathExists(path) ? measuredSize(path) : size;
  if (id == 60) return maxthonMajorVersion_ > 2 ? measuredSize(path) : size;
  // The path of such a cookie ends in "[@site]" and names no file, so the real file is taken from
  // the value name.
  if ((id == 9 || id == 58) && !valueName.empty() && plat::FileExists(valueName)) return measuredSize(valueName);
  if (!measured) return measuredSize(path, &seenAsFile);
  seenAsFile = true;
  return static_cast<double>(measured->size);
}

void CPPGlobalFunction::File(std::unique_ptr<CPrivacyItem> item) {
  // Text and size are copied first, because the item has been moved away by the time the callback
  // needs them.
  const std::wstring text = item->path();
  const double size = item->size;
  const int index = CategoryIndex(GetItemCategory(item->itemId));
  if (index >= 0) results_[index].push_back(std::move(item));
  ++scan_.foundCounter;
  if (progress_) progress_(TYDRA_SCAN_ITEM_FOUND, 1, text.c_str(), scan_.percent, size, scan_.currentCategory);
}

int CPPGlobalFunction::SharedStoreOf(int id) const {
  // Also true for version 0, when Maxthon was not found. With version 2 item 61 maps to store 1;
  // with version 3 it gives -1 and is scanned on its own.
  const bool maxthonShares = maxthonMajorVersion_ < 3;
  switch (id) {
    case 7: case 22: case 56: return 0;      // temporary internet files
    case 8: case 23: case 57: return 1;      // history
    case 9: case 24: case 58: return 2;      // cookies
    case 10: case 21: case 59: return 3;     // typed addresses
    case 60: return maxthonShares ? 0 : -1;
    case 61: return maxthonShares ? 1 : -1;
    case 62: return maxthonShares ? 2 : -1;
    default: return -1;
  }
}

void CPPGlobalFunction::ScanItem(int id) {
  // Keeps the id within the table before it indexes scanners_.
  if (!FindItem(id)) return;
  GetItemDisplayText(id);
  const int store = SharedStoreOf(id);
  if (store >= 0) {
    // The first item of a store to arrive does the scan and the others return: once item 7 has
    // run, 22 and 56 find flag 0 set. The results thus stand under the id that came first.
    if (sharedStoreFlags_[store]) return;
    sharedStoreFlags_[store] = true;
  }
  if (scanCancelled()) return;
  // A scanner set for the id takes precedence over the registry list; an id with neither finds
  // nothing.
  if (ItemScanner scanner = scanners_[id])
    scanner(*this, id);
  else if (const wchar_t* key = RegistryListKey(id))
    ScanRegistryValues(plat::HiveId::CurrentUser, key, id);
}

void CPPGlobalFunction::SetScanner(int id, ItemScanner scanner) {
  if (FindItem(id)) scanners_[id] = scanner;
}

void CPPGlobalFunction::ClearResults() {
  // Destroys the items, so pointers and references to them end here. The locked databases are
  // forgotten as well, which lets the next scan note them afresh.
  for (auto& list : results_) list.clear();
  lockedDatabases_.clear();
}

bool CPPGlobalFunction::NoteLockedDatabase(const std::wstring& databasePath) {
  // True when the database was noted before, false the first time. Folding the case makes
  // "C:\A.db" and "c:\a.db" one entry.
  return !lockedDatabases_.insert(plat::foldCase(databasePath)).second;
}

bool CPPGlobalFunction::WasLockedInThisScan(const std::wstring& databasePath) const {
  return lockedDatabases_.count(plat::foldCase(databasePath)) != 0;
}

const std::vector<std::unique_ptr<CPrivacyItem>>& CPPGlobalFunction::Results(int category) const {
  // Static, so that the reference returned for an unknown category stays valid after the call.
  static const std::vector<std::unique_ptr<CPrivacyItem>> none;
  const int index = CategoryIndex(category);
  return index >= 0 ? results_[index] : none;
}

std::vector<std::unique_ptr<CPrivacyItem>>& CPPGlobalFunction::ResultsToClean(int category) {
  // An unknown category has a negative index, which turns into a huge size_t and makes at() throw
  // std::out_of_range. Callers must pass a known category.
  return results_.at(static_cast<size_t>(CategoryIndex(category)));
}

std::wstring CPPGlobalFunction::GetItemDisplayText(int id) const {
  const PrivacyItemRow* row = FindItem(id);
  return row && *row->displayKey ? GetLanguageString(row->displayKey) : std::wstring();
}

bool CPPGlobalFunction::IsCookieKept(const std::vector<std::wstring>& keepList, const std::wstring& text) {
  const size_t slash = text.find_last_of(L'\\');
  const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
  // A ".txt" name without "@" does not tell the site, so the host is read from the file. The disk
  // is asked last, after the cheap name tests. Text such as "A1.txt[@example.com]" contains "@"
  // and is matched as it stands, as is a bare host.
  const bool newFormCookieFile = name.find(L'@') == std::wstring::npos &&
                                 plat::foldCase(name).find(L".txt") != std::wstring::npos && plat::FileExists(text);
  return IsSiteKept(keepList, newFormCookieFile ? HostFromUrlFile(text) : text);
}

}  // namespace tydra
