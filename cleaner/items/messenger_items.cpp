// The messenger items: Yahoo! Messenger's caches and chat archives, AOL
// Instant Messenger's folder, logs and remembered screen names, and MSN /
// Windows Live Messenger's received files, usage data and logs.
#include <string>
#include <vector>

#include "cleaner/global_function.h"
#include "cleaner/items/item_scanners.h"
#include "cleaner/system_helpers.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tydra {
namespace {

// The program-files folders a 32-bit messenger may live in: the machine's
// one, and on a 64-bit Windows the other one too.
std::vector<std::wstring> programFileBases(const CPPGlobalFunction& store) {
  // The machine's own folder goes first and is not tested for being empty, since the callers pass
  // it through PathUnder. The second is added only when it is known and differs from the first by
  // more than case; otherwise the same tree would be scanned twice.
  const BaseFolders& f = store.folders();
  std::vector<std::wstring> bases{f.programFiles};
  if (store.is64Bit() && !f.programFilesX86.empty() && !plat::equalsNoCase(f.programFiles, f.programFilesX86))
    bases.push_back(f.programFilesX86);
  return bases;
}

// The VirtualStore copies of Program Files that a program without the right
// to write there got.
std::vector<std::wstring> virtualStores(const CPPGlobalFunction& store) {
  // Entries are empty when the local folder is unknown; the list still has its one or two
  // elements.
  std::vector<std::wstring> stores{PathUnder(store.folders().local, L"\\VirtualStore\\Program Files")};
  if (store.is64Bit()) stores.push_back(PathUnder(store.folders().local, L"\\VirtualStore\\Program Files (x86)"));
  return stores;
}

std::vector<std::wstring> subFolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  if (folder.empty()) return names;
  for (const plat::DirEntry& entry : plat::ListDirectory(folder))
    if (entry.isDirectory && !entry.isLink) names.push_back(entry.name);
  return names;
}

void scanYahooCache(CPPGlobalFunction& store, int id) {
  for (const std::wstring& base : programFileBases(store)) {
    store.ScanFolder(PathUnder(base, L"\\Yahoo!\\Messenger\\Cache"), 0, 0, id);
    store.ScanFolder(PathUnder(base, L"\\Yahoo!\\Messenger\\imvcache"), 0, 0, id);
  }
  // Both VirtualStore copies, whatever the machine.
  for (const wchar_t* store32 : {L"\\VirtualStore\\Program Files", L"\\VirtualStore\\Program Files (x86)"})
    store.ScanFolder(PathUnder(store.folders().local, store32 + std::wstring(L"\\Yahoo!\\Messenger\\Cache")), 0, 0, id);
}

// Each profile's archived conversations, one folder per contact.
void scanYahooArchives(CPPGlobalFunction& store, int id) {
  std::vector<std::wstring> roots;
  for (const std::wstring& base : programFileBases(store)) roots.push_back(PathUnder(base, L"\\Yahoo!\\Messenger\\Profiles"));
  for (const std::wstring& virtualStore : virtualStores(store))
    roots.push_back(PathUnder(virtualStore, L"\\Yahoo!\\Messenger\\Profiles"));
  // An empty root has no subfolders, so the joins inside the loop never start from one. The walk
  // goes two levels down, profile and then contact, and hands the store contact folders only:
  // files lying directly in Messages are not recorded.
  for (const std::wstring& root : roots) {
    for (const std::wstring& profile : subFolders(root)) {
      const std::wstring messages = root + L"\\" + profile + L"\\Archive\\Messages";
      for (const std::wstring& contact : subFolders(messages)) {
        // Asked before each contact folder, so a cancelled scan stops between two folders.
        if (store.scanCancelled()) return;
        store.ScanFolder(messages + L"\\" + contact, 0, 0, id);
      }
    }
  }
}

void scanAimLogs(CPPGlobalFunction& store, int id) {
  store.ScanFolder(PathUnder(store.folders().roaming, L"\\Aim"), 0, 0, id);
  const std::wstring logger = PathUnder(store.folders().documents, L"\\AIMLogger");
  for (const std::wstring& user : subFolders(logger)) {
    const std::wstring logs = logger + L"\\" + user + L"\\IM Logs";
    for (const plat::DirEntry& entry : plat::ListDirectory(logs)) {
      // The extension is searched for anywhere in the name, not just at its end: "chat.html" gives
      // 4 and "chat.html.bak" does too, so both are taken, while a file named just ".html" gives 0
      // and is not.
      const size_t at = plat::foldCase(entry.name).find(L".html");
      if (!entry.isDirectory && !entry.isLink && at != std::wstring::npos && at > 0)
        store.AddFileIfExists(logs + L"\\" + entry.name, id);
    }
  }
}

// From Vista (major version 6) on, the file lies in the local folder. Before it, the last part of
// the roaming path is replaced: C:\Documents and Settings\Ann\Application Data becomes
// C:\Documents and Settings\Ann\Local Settings\Application Data, with the file's own path added.
std::wstring aimDataFile(const BaseFolders& f) {
  if (GetOsMajorVersion() >= 6) return PathUnder(f.local, L"\\AIM\\aimx.bin");
  const size_t slash = f.roaming.rfind(L'\\');
  // An unknown roaming folder has no backslash either, so it also gives an empty result.
  if (slash == std::wstring::npos) return {};
  return f.roaming.substr(0, slash) + L"\\Local Settings\\Application Data\\AIM\\aimx.bin";
}

void scanAimScreenNames(CPPGlobalFunction& store, int id) {
  const plat::HiveId user = plat::HiveId::CurrentUser;
  store.AddRegistryValueIfExists(user, L"Software\\America Online\\AOL Instant Messenger (TM)\\CurrentVersion\\Login",
                                 L"Screen Name", id);
  for (const wchar_t* name : {L"Current User", L"User list", L"CurrentUser", L"Userlist"})
    store.AddRegistryValueIfExists(user, L"Software\\America Online\\AIM6", name, id);
  const std::wstring data = aimDataFile(store.folders());
  const auto info = data.empty() ? std::nullopt : plat::GetFileInfo(data);
  // Existence is not enough here: a file of 11 bytes or fewer is left out, so 12 bytes is the
  // smallest size recorded.
  if (info && !info->isDirectory && info->size > 11) store.AddFileIfExists(data, id);
}

void scanMsnMessenger(CPPGlobalFunction& store, int id) {
  const BaseFolders& f = store.folders();
  store.ScanFolder(PathUnder(f.documents, L"\\My Received Files"), 0, 0, id);
  store.ScanFolderByExtension(PathUnder(f.roaming, L"\\Microsoft\\MSN Messenger"), {L".sqm"}, 1, L"", id);
  const std::wstring log = L"WindowsLiveMessenger-uccapi-0.uccapilog";
  // Both folders end in a backslash, so the file name is joined directly. An unknown base stays
  // empty through both PathUnder calls, and AddExistingFile drops it.
  for (const std::wstring& folder : {PathUnder(f.local, L"\\Microsoft\\Messenger\\"), PathUnder(f.profile, L"\\Tracing\\")}) {
    AddExistingFile(store, PathUnder(folder, log), id);
    AddExistingFile(store, PathUnder(folder, log + L".bak"), id);
  }
}

}  // namespace

void InstallMessengerItemScanners(CPPGlobalFunction& store) {
  store.SetScanner(138, &scanYahooCache);
  store.SetScanner(139, &scanYahooArchives);
  store.SetScanner(140, &scanAimLogs);
  store.SetScanner(141, &scanAimScreenNames);
  store.SetScanner(142, &scanMsnMessenger);
}

}  // namespace tydra
