// The Windows history items: recent documents (0), find history (1), the
// recycle bin (2) and the common-dialog history (4).
#include "cleaner/items/windows_history_items.h"

#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/user_trash.h"

namespace tydra {
namespace {

constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
constexpr wchar_t kExplorerBars[] =
    L"Software\\Microsoft\\Internet Explorer\\Explorer Bars\\{C4EE31F3-4768-11D2-BE5C-00A0C9A83DA1}";
constexpr plat::HiveId kUser = plat::HiveId::CurrentUser;

// Reads eight bytes, lowest first: 00 04 followed by six zero bytes gives 1024. The cast to
// unsigned char keeps a byte such as 0x80 from being sign-extended over the higher bits. There is
// no bounds check, so at + 8 must not pass the end.
uint64_t le64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

void ScanRecentDocuments(CPPGlobalFunction& store, int id) {
  if (const auto recent = plat::SpecialFolderPath(plat::CSIDL_RECENT)) store.ScanFolder(*recent, 0, 0, id);
  const std::wstring recentDocs = std::wstring(kExplorer) + L"\\RecentDocs";
  store.ScanRegistryKey(kUser, recentDocs, 0, id);
  store.ScanRegistryValues(kUser, recentDocs, id);
}

void ScanFindHistory(CPPGlobalFunction& store, int id) {
  store.ScanRegistryKey(kUser, L"Software\\Microsoft\\Search Assistant\\ACMru", 0, id);
  store.ScanRegistryValues(kUser, std::wstring(kExplorer) + L"\\Doc Find Spec MRU", id);
  store.ScanRegistryValues(kUser, std::wstring(kExplorerBars) + L"\\ContainingTextMRU", id);
  store.ScanRegistryValues(kUser, std::wstring(kExplorerBars) + L"\\FilesNamedMRU", id);
}

void ScanCommonDialogHistory(CPPGlobalFunction& store, int id) {
  const std::wstring dialogs = std::wstring(kExplorer) + L"\\ComDlg32";
  store.ScanRegistryValues(kUser, dialogs + L"\\LastVisitedMRU", id);
  store.ScanRegistryValues(kUser, dialogs + L"\\OpenSaveMRU", id);
  store.ScanRegistryKey(kUser, dialogs + L"\\OpenSaveMRU", 0, id);
  const auto version = plat::CurrentMachineFacts().OsVersion();
  // Versions 6.0 to 6.2 pass. When no version is reported, only the scans above run.
  if (version && version->major == 6 && version->minor <= 2) {
    store.ScanRegistryValues(kUser, dialogs + L"\\LastVisitedPidlMRU", id);
    store.ScanRegistryKey(kUser, dialogs + L"\\OpenSavePidlMRU", 0, id);
  }
}

// A cancel is noticed only between entries, after ListRecycleBin has built the whole list.
void ScanRecycleBin(CPPGlobalFunction& store, int id) {
  for (const RecycleBinEntry& entry : ListRecycleBin()) {
    if (store.scanCancelled()) return;
    store.AddItem(kFileItem, id, entry.originalPath, entry.trashName, plat::HiveId::CurrentUser, 0, true,
                  static_cast<double>(entry.size), entry.dataPath);
  }
}

}  // namespace

std::optional<RecycleBinEntry> ReadRecycleBinInfo(const std::string& bytes) {
  // The fixed part is 24 bytes: the version at 0, the size at 8, and eight bytes at 16 that are
  // not used here. Refusing shorter input also keeps both le64 calls in range.
  if (bytes.size() < 24) return std::nullopt;
  const uint64_t version = le64(bytes, 0);
  size_t start = 24, end = bytes.size();
  if (version == 2) {
    // Version 2 has four more bytes, not used here, before the path. Without this check a file of
    // 25 bytes would make substr below start past the end and throw.
    if (bytes.size() < 28) return std::nullopt;
    start = 28;
  } else if (version != 1) {
    return std::nullopt;
  }
  // The path is UTF-16, so it ends at a pair of zero bytes or at the end of the data; an odd last
  // byte is left out. For the version 1 path "C:\a" the bytes 24 to 31 are kept and stop is 32.
  size_t stop = start;
  while (stop + 1 < end && (bytes[stop] || bytes[stop + 1])) stop += 2;
  std::wstring path = plat::fromUtf16le(std::string_view(bytes).substr(start, stop - start));
  if (path.empty()) return std::nullopt;
  RecycleBinEntry entry;
  entry.originalPath = std::move(path);
  entry.size = le64(bytes, 8);
  return entry;
}

std::vector<RecycleBinEntry> ListRecycleBin() {
  std::vector<RecycleBinEntry> entries;
  for (wchar_t drive = L'C'; drive <= L'Z'; ++drive) {
    const std::wstring bin = std::wstring(1, drive) + L":\\$Recycle.Bin";
    if (!plat::IsInsideRoot(bin)) continue;  // a drive of the host (Z: is "/")
    for (const plat::DirEntry& user : plat::ListDirectory(bin)) {
      // Links are passed over here and below, so the listing does not follow one out of the bin.
      if (!user.isDirectory || user.isLink) continue;
      const std::wstring folder = bin + L"\\" + user.name;
      for (const plat::DirEntry& file : plat::ListDirectory(folder)) {
        if (file.isDirectory || file.isLink || file.name.rfind(L"$I", 0) != 0) continue;
        const auto bytes = plat::ReadWholeFile(folder + L"\\" + file.name, 4096);
        auto entry = bytes ? ReadRecycleBinInfo(*bytes) : std::nullopt;
        if (!entry) continue;
        // The twin differs only in its second character: "$IAB12.txt" describes "$RAB12.txt".
        // Whether the twin exists is not checked here.
        entry->dataPath = folder + L"\\$R" + file.name.substr(2);
        entries.push_back(std::move(*entry));
      }
    }
  }
  // The initializer relies on the field order of RecycleBinEntry; swapping dataPath and trashName
  // in the struct would still compile but mix them up.
  for (plat::TrashEntry& trashed : plat::ListRootTrash())
    entries.push_back(RecycleBinEntry{std::move(trashed.originalPath), trashed.size, L"", plat::fromUtf8(trashed.name)});
  return entries;
}

void InstallWindowsHistoryItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(0, &ScanRecentDocuments);
  store.SetScanner(1, &ScanFindHistory);
  store.SetScanner(2, &ScanRecycleBin);
  store.SetScanner(4, &ScanCommonDialogHistory);
}

}  // namespace tydra
