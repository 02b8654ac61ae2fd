/*
 * Makes Windows shortcut files in two ways. One hands a small C program to WineProgram, writes the
 * wanted links into a list file on the prefix's C: drive, and learns from the exit status whether
 * the shell saved them. The other puts a shortcut's bytes together directly, without Wine.
 */
#include "support/wine_shell_links.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "platform/text.h"
#include "support/wine_program.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Reads lines "<link>|<target>" (UTF-8) from the file named first and saves
// each link with the shell's IShellLinkW; exits 1 when any save failed.
constexpr char kProgram[] = R"(
#define COBJMACROS
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

static int save(const wchar_t* link, const wchar_t* target) {
  IShellLinkW* sl = NULL;
  IPersistFile* pf = NULL;
  HRESULT hr = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void**)&sl);
  if (FAILED(hr)) return 0;
  hr = IShellLinkW_SetPath(sl, target);
  if (SUCCEEDED(hr)) hr = IShellLinkW_QueryInterface(sl, &IID_IPersistFile, (void**)&pf);
  if (SUCCEEDED(hr)) hr = IPersistFile_Save(pf, link, TRUE);
  if (pf) IPersistFile_Release(pf);
  IShellLinkW_Release(sl);
  return SUCCEEDED(hr);
}

int main(int argc, char** argv) {
  char line[4096];
  wchar_t wide[4096];
  FILE* list;
  int failed = 0;
  if (argc < 2 || !(list = fopen(argv[1], "rb"))) return 2;
  CoInitialize(NULL);
  while (fgets(line, sizeof line, list)) {
    wchar_t* bar;
    line[strcspn(line, "\r\n")] = 0;
    if (!*line || !MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 4096)) continue;
    bar = wcschr(wide, L'|');
    if (!bar) continue;
    *bar = 0;
    if (!save(wide, bar + 1)) failed = 1;
  }
  fclose(list);
  CoUninitialize();
  return failed;
}
)";

// The host file of a "C:\..." path in the prefix.
fs::path hostOf(const fs::path& prefix, const std::wstring& windowsPath) {
  // Drops the three characters of "C:\" without looking at the drive letter, so "C:\Games\a.exe"
  // becomes drive_c/Games/a.exe; substr throws on a path shorter than that.
  std::string rest = plat::toUtf8(windowsPath.substr(3));
  for (char& c : rest)
    if (c == '\\') c = '/';
  return prefix / "drive_c" / rest;
}

}  // namespace

void WriteWineShellLinks(const fs::path& prefix, const std::vector<std::pair<std::wstring, std::wstring>>& links) {
  const WineProgram program(prefix, kProgram, "-lole32 -luuid");
  program.Boot();
  std::ofstream list(prefix / "drive_c" / "quenlo-links.txt", std::ios::binary);
  for (const auto& [link, target] : links) {
    fs::create_directories(hostOf(prefix, link).parent_path());
    fs::create_directories(hostOf(prefix, target).parent_path());
    std::ofstream(hostOf(prefix, target)) << "";
    list << plat::toUtf8(link) << '|' << plat::toUtf8(target) << '\n';
  }
  // The program reads the list from disk, so the buffered lines have to be written out before it
  // runs.
  list.close();
  const int status = program.Run("'C:\\quenlo-links.txt'");
  // Removed before the status is looked at, so the list goes even when the throw follows.
  fs::remove(prefix / "drive_c" / "quenlo-links.txt");
  if (status != 0) throw std::runtime_error("Wine's shell did not save every link");
}

std::string NarrowPathShortcut(const std::string& narrowPath) {
  const auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  constexpr uint32_t kHasLinkInfo = 0x2;
  // The header adds up to its own size field: 4 + 16 + 4 + 4 + 24 + 12 + 12 = 76 = 0x4C. The
  // length 16 is given because the identifier holds zero bytes, which would end a plain C string.
  std::string link = u32(0x4C) + std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16) +
                     u32(kHasLinkInfo) + u32(0x20) + std::string(24, '\0') + u32(0) + u32(0) + u32(1) +
                     std::string(12, '\0');
  const std::string volume = u32(0x11) + u32(3) + u32(0) + u32(0x10) + std::string(1, '\0');  // a fixed drive
  // Offsets count from the start of LinkInfo, whose seven fields take 0x1C bytes. After the
  // 17-byte volume the path starts at 45; an 8-byte path puts the suffix at 45 + 8 + 1 = 54 and
  // the size at 55.
  const uint32_t baseAt = 0x1C + static_cast<uint32_t>(volume.size());
  const uint32_t suffixAt = baseAt + static_cast<uint32_t>(narrowPath.size()) + 1;
  link += u32(suffixAt + 1) + u32(0x1C) + u32(1) + u32(0x1C) + u32(baseAt) + u32(0) + u32(suffixAt) + volume +
          narrowPath + std::string(2, '\0');
  return link + u32(0);  // the terminal extra data block
}

}  // namespace testing_support
