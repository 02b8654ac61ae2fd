// The download folder: where the downloader puts its files, chosen from the
// stored setting and, where that cannot be written, a default inside the
// machine root. A stored folder that is given up is logged and kept for the
// page to tell the user of. Called from any thread; the folder given up is
// guarded by its own lock.
#pragma once

#include <string>

// The stored download folder when it can be written inside the machine
// root; else Documents\Downloads\Quenlo, else (Documents links out of the
// root in a prefix that Wine made) AppData\Kestrane\Quenlo\Downloads. A
// default is stored only once it exists and can be written. A stored folder
// that is given up is logged and kept for TakeRefusedDownloadFolder.
std::wstring GetProductDownloadFolder();
// The stored download folder that GetProductDownloadFolder last gave up,
// once: empty afterwards, and when none was.
std::wstring TakeRefusedDownloadFolder();
// Creates the folder when missing; true when downloads can be written to it
// (a name Windows can hold, inside the machine root, writable). A name
// Windows cannot hold is refused before anything is created.
bool PrepareDownloadFolder(const std::wstring& folder);
