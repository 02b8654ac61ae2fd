// Shortcut files (.lnk) in the Shell Link binary format that Windows and Wine
// write: the 76-byte header, the target ID list, LinkInfo, the string data
// and the extra data blocks.
//
// The writer stores the target in LinkInfo (a fixed volume with the local base
// path, in the narrow code page and in UTF-16) and the arguments, working
// folder and description as Unicode string data, which is what Windows needs
// to resolve and start it.
//
// The reader resolves the target from, in order: LinkInfo's Unicode local
// base path and common path suffix; the ID list (My Computer, a drive, then
// file entry items, long names taken from their extension blocks as Windows
// and Wine write them); LinkInfo's narrow path; the environment variable
// block (expanded); the relative path, against the link's folder. Narrow
// text is read in the ANSI code page of the machine root, since the shell
// writes it in its own.
// A counted text is read as far as its first null, as Windows reads it.
// Every size and offset is checked against the data: a truncated or hostile
// file gives an error, never a read outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct ShellLink {
  std::wstring target;
  std::wstring arguments;
  std::wstring workingFolder;
  std::wstring description;   // the name string
  std::wstring relativePath;  // as stored
  std::wstring iconLocation;  // as stored
};

// The file's bytes; nullopt when a text is longer than the format holds
// (65535 UTF-16 units) or holds a null character, or the target is not an
// absolute Windows path.
std::optional<std::string> EncodeShellLink(const ShellLink& link);

inline constexpr unsigned kWesternCodePage = 1252;

// The machine root's ANSI code page: "ACP" under
// HKLM\System\CurrentControlSet\Control\Nls\CodePage, as Wine keeps it (a
// decimal string); 1252 when missing.
unsigned AnsiCodePage();

// Decodes a link. `linkFolder` is the Windows folder that holds it, used only
// for a relative path; narrow texts are read in `codePage`. nullopt with
// `error` set when the data is malformed.
std::optional<ShellLink> DecodeShellLink(std::string_view bytes, std::wstring_view linkFolder,
                                         std::wstring* error = nullptr, unsigned codePage = kWesternCodePage);

// Writes the link atomically: on failure no file (or the old one) remains.
bool WriteShellLink(std::wstring_view linkPath, const ShellLink& link);

// Reads and decodes the link file. Anything but a regular file of at most
// 1 MiB is refused (a FIFO or device named ".lnk" included).
std::optional<ShellLink> ReadShellLink(std::wstring_view linkPath, std::wstring* error = nullptr);

}  // namespace plat
