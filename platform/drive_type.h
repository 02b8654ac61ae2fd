// Drive types of the machine root's drives, as GetDriveTypeW gives them
// under Wine: the type named in HKLM\Software\Wine\Drives ("hd", "network",
// "cdrom", "floppy", "ramdisk"); a drive without an entry is a fixed disk
// when dosdevices maps it, and has no root otherwise.
#pragma once

namespace plat {

enum class DriveType { NoRoot, Removable, Fixed, Remote, CdRom, RamDisk };

DriveType GetDriveType(wchar_t letter);

}  // namespace plat
