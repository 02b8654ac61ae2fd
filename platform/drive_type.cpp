/*
 * Looks a drive up in the registry first and falls back on whether its root folder exists.
 */
#include "platform/drive_type.h"

#include <string>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat {

DriveType GetDriveType(wchar_t letter) {
  const std::wstring drive{letter, L':'};
  const auto value = Root().registry().QueryValue(HiveId::LocalMachine, L"Software\\Wine\\Drives", drive);
  const auto text = value ? value->asString() : std::nullopt;
  if (text) {
    // Compared in folded case, so "CDROM" matches too; a kind not listed here falls through to the
    // folder check, as a missing value does.
    const std::wstring kind = foldCase(*text);
    if (kind == L"hd") return DriveType::Fixed;
    if (kind == L"network") return DriveType::Remote;
    if (kind == L"cdrom") return DriveType::CdRom;
    if (kind == L"floppy") return DriveType::Removable;
    if (kind == L"ramdisk") return DriveType::RamDisk;
  }
  return DirectoryExists(drive + L"\\") ? DriveType::Fixed : DriveType::NoRoot;
}

}  // namespace plat
