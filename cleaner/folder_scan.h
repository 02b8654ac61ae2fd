// The tests the folder and registry scanning of CPPGlobalFunction is built
// on (the scanning itself is declared with the store).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tydra {

// Whether the extension (".EXE", "exe", " .dll ") is one of the 98 kinds of
// file the walks never offer (programs, libraries, scripts, shortcuts ...).
bool IsProtectedExtension(std::wstring_view extension);
// Whether an entry of this name (any case) is never recorded: "desktop.ini",
// "index.dat", "thumbs.db" and a few folders of other programs. With
// `keepIndexDat`, "index.dat" may be recorded.
bool IsSkippedName(std::wstring_view name, bool keepIndexDat = false);
// Windows File Protection: every file under the Windows folder's system32,
// by the path's text or by where the folder really lies (a link inside the
// root may lead there under another name).
bool IsProtectedSystemFile(const std::wstring& windowsFolder, const std::wstring& path);
// Whether the files of the folder are protected system files.
bool IsProtectedSystemFolder(const std::wstring& windowsFolder, const std::wstring& folder);
// A value's data read as text, as a 260-character buffer holds it: up to its
// first zero character, whatever its type.
std::wstring ValueDataAsText(const plat::RegValue& value);

}  // namespace tydra
