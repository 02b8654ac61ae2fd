#include "base/download_folder.h"

#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/machine_root.h"
#include "platform/special_folders.h"

namespace {

std::mutex refusedLock;
std::wstring refusedDownloadFolder;  // guarded by refusedLock

// Documents\Downloads\Quenlo, else AppData\Kestrane\Quenlo\Downloads;
// stored once it exists and can be written.
std::wstring DefaultDownloadFolder() {
  auto documents = plat::SpecialFolderPath(plat::CSIDL_PERSONAL);
  std::wstring folder = documents ? *documents + L"\\Downloads\\" + kProductName
                                  : plat::ModuleFolder() + L"Downloads";
  // In a prefix that Wine made, Documents links into the home folder, where
  // nothing is written: the program's own folder under AppData stands in.
  auto appData = plat::SpecialFolderPath(plat::CSIDL_APPDATA);
  if (!PrepareDownloadFolder(folder) && appData) {
    folder = *appData + L"\\" + kMakerName + L"\\" + kProductName + L"\\Downloads";
  }
  if (PrepareDownloadFolder(folder)) SetStringSetting(setting::DownloadFolder.name, folder);
  return folder;
}

}  // namespace

std::wstring TakeRefusedDownloadFolder() {
  std::lock_guard guard(refusedLock);
  return std::exchange(refusedDownloadFolder, std::wstring());
}

std::wstring GetProductDownloadFolder() {
  const std::wstring stored = GetStringSetting(setting::DownloadFolder);
  if (PrepareDownloadFolder(stored)) return stored;
  const std::wstring folder = DefaultDownloadFolder();
  if (!stored.empty()) {
    ReportLog(L"GetProductDownloadFolder: downloads cannot be written to " + stored + L"; they go to " + folder);
    std::lock_guard guard(refusedLock);
    refusedDownloadFolder = stored;
  }
  return folder;
}

bool PrepareDownloadFolder(const std::wstring& folder) {
  if (folder.empty() || !plat::IsWindowsPathText(folder)) return false;
  if (!plat::DirectoryExists(folder)) plat::CreateDirectoryTree(folder);
  return plat::IsWritableFolder(folder);
}
