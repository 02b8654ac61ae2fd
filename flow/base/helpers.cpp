/*
 * Helpers for Windows paths, installer commands, text conversion and whole files, as free
 * functions that keep no state between calls. Path functions build on FullPathName, which folds a
 * path as text without asking whether it exists; ExistingLongName adds the disk lookup and takes
 * the spelling from the host path found. Extensions are read by two rules: GetExtension stops only
 * at a backslash, while shellExtension, used by IsExecutable, also gives up a dot that a blank
 * follows.
 */
#include "base/helpers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>
#include <vector>

#include "base/string_table.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

#ifndef QUENLO_VERSION
#error "QUENLO_VERSION must name the project version"
#endif

namespace {


bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && plat::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
  return text.size() >= suffix.size() && plat::equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Splits "C:\a\b", "\\server\share\a" or "\a" into its root ("C:",
// "\\server\share", "") and the rest.
std::pair<std::wstring, std::wstring> splitRoot(const std::wstring& path) {
  // A share with nothing after it is all root, with an empty rest.
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    size_t end = path.find(L'\\', 2);
    if (end != std::wstring::npos) end = path.find(L'\\', end + 1);
    if (end == std::wstring::npos) return {path, L""};
    return {path.substr(0, end), path.substr(end)};
  }
  if (path.size() >= 2 && path[1] == L':') return {path.substr(0, 2), path.substr(2)};
  return {L"", path};
}

// Rebuilds the path from its components. A ".." with nothing left to remove is dropped, so the
// result cannot climb above the root: "C:" with "\a\..\..\b\" gives "C:\b\".
std::wstring foldComponents(const std::wstring& root, std::wstring_view rest) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  // Runs one step past the end so that the last component is handled as if a separator followed
  // it.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != L'\\') {
      cur += rest[i];
      continue;
    }
    if (cur == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!cur.empty() && cur != L".") {
      parts.push_back(cur);
    }
    cur.clear();
  }
  std::wstring out = root;
  for (const auto& p : parts) out += L'\\' + p;
  // A path with no components still needs the backslash, so "C:" becomes "C:\".
  if (parts.empty() || (!rest.empty() && rest.back() == L'\\')) out += L'\\';
  return out;
}

std::wstring lastComponent(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// The shell's extension (PathFindExtension): from the last dot after the last
// backslash or blank, with the dot; empty when there is none.
std::wstring shellExtension(const std::wstring& path) {
  // A later blank or backslash cancels a dot already found, so "setup.exe /s" has no extension
  // here; the path must come without switches.
  size_t dot = std::wstring::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' || path[i] == L' ')
      dot = std::wstring::npos;
    else if (path[i] == L'.')
      dot = i;
  }
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

// Quotes of one kind inside the other are plain text, and a closing character before any opening
// one is ignored. The initial start and length make the result the whole text when nothing opens.
// For parentheses, "f(a(b)c)d" gives "a(b)c".
std::string balancedContent(const std::string& text, char open, char close) {
  bool inDouble = false;
  bool inSingle = false;
  int depth = 0;
  size_t start = 0;
  size_t length = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (inDouble || inSingle) {
      continue;
    } else if (c == open) {
      // Only the outermost opening sets the start; nested ones just deepen the count.
      if (depth++ == 0) start = i + 1;
    } else if (c == close && depth > 0 && --depth == 0) {
      length = i - start;
      break;
    }
  }
  return text.substr(start, length);
}

// The position right after a "/i" switch written as a whole word.
size_t findInstallSwitch(const std::wstring& switches, wchar_t letter) {
  const std::wstring word{L'/', letter};
  // A match inside a longer word is passed over and the search goes on: in "/install /i" the match
  // at 0 fails, the one at 9 holds, and 11 is returned.
  for (size_t at = switches.find(word); at != std::wstring::npos; at = switches.find(word, at + 1)) {
    const bool startsWord = at == 0 || isBlank(switches[at - 1]);
    const bool endsWord = at + 2 == switches.size() || isBlank(switches[at + 2]);
    if (startsWord && endsWord) return at + 2;
  }
  return std::wstring::npos;
}

// Each end is stripped on its own, so a quote at just one end goes too; the second check for empty
// covers a text that was a single quote.
std::wstring unquoted(const std::wstring& path) {
  std::wstring out = path;
  if (!out.empty() && out.front() == L'"') out.erase(0, 1);
  if (!out.empty() && out.back() == L'"') out.pop_back();
  return out;
}

}  // namespace

std::wstring PathToShortName(const wchar_t* path) { return path ? path : L""; }

std::optional<std::wstring> ExistingLongName(const std::wstring& original) {
  auto [root, rest] = splitRoot(original);
  // Only absolute drive paths are respelled. Relative paths, "C:a" and network shares come back as
  // given when they exist.
  if (root.size() != 2 || rest.empty() || !isSeparator(rest.front()))
    return plat::PathExists(original) ? std::optional(original) : std::nullopt;
  const std::wstring full = FullPathName(original);
  const auto host = plat::ExistingHostPath(full);
  if (!host) return std::nullopt;
  auto spelled = SpelledAsHostPath(full, *host);
  // The path exists but the host path is too short to match it, so the given spelling is kept
  // rather than reported as missing.
  if (!spelled) return original;
  return spelled;
}

std::optional<std::wstring> SpelledAsHostPath(std::wstring_view full, std::string_view host) {
  // The host path ends in the on-disk spelling of each component: as many
  // of its last components as the full path has.
  size_t parts = 0;
  // Starts at 3 to skip "C:\" and counts the first character of each component: "C:\a\b" has two.
  for (size_t i = 3; i < full.size(); ++i)
    if (full[i] != L'\\' && (i == 3 || full[i - 1] == L'\\')) ++parts;
  size_t start = host.size();
  for (size_t found = 0; found < parts; ++found) {
    // Steps one slash to the left each turn. The test for 0 keeps start - 1 from wrapping round to
    // a search of the whole text.
    const size_t slash = start == 0 ? std::string::npos : host.rfind('/', start - 1);
    if (slash == std::string::npos) return std::nullopt;
    start = slash;
  }
  std::wstring out(full.substr(0, 2));
  out.reserve(full.size() + 1);
  // Each turn begins on a slash and copies up to the next. For "C:\a\b" and a host path ending in
  // "/A/b", the result is "C:\A\b".
  for (size_t at = start; at < host.size();) {
    const size_t end = std::min(host.find('/', at + 1), host.size());
    out += L'\\';
    plat::appendFromUtf8(out, host.substr(at + 1, end - at - 1));
    at = end;
  }
  if (parts == 0 || full.back() == L'\\') out += L'\\';
  return out;
}

std::wstring PathToLongName(const wchar_t* path) {
  const std::wstring original = path ? path : L"";
  return ExistingLongName(original).value_or(original);
}

bool IsUserAdmin() { return plat::RunsElevated(); }

std::wstring FullPathName(std::wstring_view input) {
  // Without this, an empty path would count as relative and come out as the program's folder.
  if (input.empty()) return {};
  std::wstring path(input);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  auto [root, rest] = splitRoot(path);
  // A relative path is joined to the program's folder and resolved by a second call. That folder
  // must itself be absolute, or the calls would not end.
  if (root.empty() && (rest.empty() || rest.front() != L'\\')) return FullPathName(plat::ModuleFolder() + path);
  // A path such as "\a" takes the drive of the program's folder.
  if (root.empty()) root = plat::ModuleFolder().substr(0, 2);
  return foldComponents(root, rest);
}

std::wstring GetDirName(const wchar_t* path) {
  const std::wstring full = FullPathName(path ? path : L"");
  const size_t sep = full.find_last_of(L'\\');
  return sep == std::wstring::npos ? std::wstring() : full.substr(0, sep + 1);
}

// Folding comes first, so "C:\a\b\.." gives "a".
std::wstring GetFileName(const wchar_t* path) {
  const std::wstring full = FullPathName(path ? path : L"");
  const size_t sep = full.find_last_of(L'\\');
  return sep == std::wstring::npos ? std::wstring() : full.substr(sep + 1);
}

// Writes to extension only when it returns 1; after 0 the caller's old text is still there.
// "a.tar.gz" gives "gz", and "a." gives 1 with an empty extension.
int GetExtension(const std::wstring& path, std::wstring& extension) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == L'\\') return 0;
    if (path[i] != L'.') continue;
    // Applies to the start of the whole path only: ".profile" has no extension, but "C:\.profile"
    // has "profile".
    if (i == 0) return 0;
    extension = path.substr(i + 1);
    return 1;
  }
  return 0;
}

std::wstring GetExtensionText(const std::wstring& path) {
  std::wstring extension;
  GetExtension(path, extension);
  return extension;
}

bool IsExecutable(const std::wstring& path) {
  std::wstring ext = shellExtension(path);
  // A quoted path ends in .exe" and would match nothing with the quote left on.
  if (!ext.empty() && ext.back() == L'"') ext.pop_back();
  for (const wchar_t* known : {L".exe", L".lnk", L".msi", L".msp"})
    if (plat::equalsNoCase(ext, known)) return true;
  return false;
}

bool IsShortcutFile(const std::wstring& path) { return plat::equalsNoCase(GetExtensionText(path), L"lnk"); }

// Takes no account of quotes: a path ending in .exe" is refused here, though IsExecutable accepts
// it.
bool IsExecutableFile(const std::wstring& path) { return plat::equalsNoCase(GetExtensionText(path), L"exe"); }

WindowsVersion GetWindowsVersion() {
  WindowsVersion v;
  // When the machine gives no version, the defaults of WindowsVersion stand.
  if (auto os = plat::CurrentMachineFacts().OsVersion()) {
    v.major = os->major;
    v.minor = os->minor;
    v.build = os->build;
  }
  return v;
}

// The major version must be equal, the minor one may be higher. On 6.1 both IsWin7 and IsWinVista
// hold; on 10.0 neither does.
int IsWindowsVersion(int major, int minor) {
  const WindowsVersion v = GetWindowsVersion();
  return v.platformId == 2 && v.major == major && v.minor >= minor;
}

int IsWin7() { return IsWindowsVersion(6, 1); }
int IsWinVista() { return IsWindowsVersion(6, 0); }
int IsWinXP() { return IsWindowsVersion(5, 1); }

std::string GetModuleVersion() {
  std::string version = QUENLO_VERSION;
  for (size_t parts = 1 + std::count(version.begin(), version.end(), '.'); parts < 4; ++parts) version += ".0";
  return version;
}

std::wstring GetBestName(const std::wstring& target, const std::wstring& shortcut, const std::wstring& fallbackName) {
  const std::wstring targetName = lastComponent(target);
  // These two are tested before the shortcut, so a shortcut's own name does not replace theirs.
  if (plat::equalsNoCase(targetName, L"iexplore.exe")) return L"Internet Explorer";
  if (plat::equalsNoCase(targetName, L"msimn.exe")) return L"Outlook Express";
  if (!shortcut.empty()) {
    std::wstring name = lastComponent(shortcut);
    // 12 is the length of "shortcut to ", so "Shortcut to Notes.lnk" ends as "Notes".
    if (startsWithNoCase(name, L"shortcut to ")) name.erase(0, 12);
    if (endsWithNoCase(name, L".lnk")) name.resize(name.size() - 4);
    return name;
  }
  return fallbackName.empty() ? targetName : fallbackName;
}

bool SaveStringToFile(const std::wstring& path, const char* data, int length) {
  // A negative length would turn into a huge size in the cast below. Null data with length 0 is
  // accepted and writes an empty file.
  if (length < 0 || (!data && length > 0)) return false;
  return plat::WriteFileAtomic(path, std::string_view(data ? data : "", static_cast<size_t>(length)));
}

bool LoadStringFromFile(const std::wstring& path, char*& buffer, int& size) {
  buffer = nullptr;
  size = 0;
  auto bytes = plat::ReadWholeFile(path);
  // The limit keeps the size within int, with room for the closing zero.
  if (!bytes || bytes->size() >= static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  // The extra zeroed byte ends the text, and gives even an empty file a buffer that the caller
  // must free.
  buffer = static_cast<char*>(std::calloc(bytes->size() + 1, 1));
  if (!buffer) return false;
  std::memcpy(buffer, bytes->data(), bytes->size());
  size = static_cast<int>(bytes->size());
  return true;
}

short StringWidth(DeviceContext& context, const std::wstring& text) {
  // Summed in 64 bits and clamped at the end, so a width of 40000 gives 32767 rather than a
  // negative short.
  int64_t width = 0;
  for (const wchar_t character : text) {
    if (const auto advance = context.CharWidth(character)) {
      width += *advance;
    } else if (const auto abc = context.CharAbcWidths(character)) {
      // Widened before adding, because int plus unsigned would wrap for a negative A. Here -1, 7
      // and -1 give 5.
      width += static_cast<int64_t>(abc->a) + abc->b + abc->c;
    }
  }
  return static_cast<short>(std::clamp<int64_t>(width, std::numeric_limits<short>::min(),
                                                std::numeric_limits<short>::max()));
}

std::string LoadStringA(int id) { return ws2s(LoadResourceString(id)); }

std::string GetCBraceContent(std::string text) { return balancedContent(text, '{', '}'); }

std::string GetParenContent(std::string text) { return balancedContent(text, '(', ')'); }

std::string ws2s(const std::wstring& text) { return plat::toUtf8(text); }

std::wstring s2ws(const char* text) { return text ? plat::fromUtf8(text) : std::wstring(); }

std::wstring s2ws(std::string_view text) { return plat::fromUtf8(text); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which UTF-8 bytes can be as plain char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && UpperCase(text.substr(0, prefix.size())) == UpperCase(prefix);
}

void ConditionPathAndSwitches(std::wstring& path, std::wstring& switches) {
  // Tested on the unquoted path, since with its closing quote the extension would read msi" and
  // not match.
  const bool isMsi = plat::equalsNoCase(GetExtensionText(unquoted(path)), L"msi");
  // A path that already holds a quote is left alone, so it is not quoted twice.
  if (path.find(L' ') != std::wstring::npos && path.find(L'"') == std::wstring::npos) path = L'"' + path + L'"';
  if (!isMsi) return;
  size_t after = findInstallSwitch(switches, L'i');
  if (after == std::wstring::npos) after = findInstallSwitch(switches, L'I');
  // With "C:\a b.msi" and the switches "/qn /i", the quoted path goes in after "/i"; with "/qn"
  // alone, "/i" and the path are put in front of it.
  if (after != std::wstring::npos)
    switches.insert(after, L" " + path);
  else
    switches = L"/i " + path + L" " + switches;
  // Comes last because the switches above take their text from path.
  path = L"msiexec.exe";
}

bool SaveRegistryChanges(int within) {
  // A negative wait counts as 0, and any result other than kSaved is reported as false.
  return plat::Root().registry().FlushAll(std::chrono::milliseconds(std::max(within, 0))) ==
         plat::Registry::FinalSave::kSaved;
}
