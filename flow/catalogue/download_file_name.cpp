/*
 * Turns a name that comes from outside into one that can be created directly in the download
 * folder, and takes URLs apart to get such names. FileNameFromUrl gives the raw last segment,
 * SanitizeFileName cleans it, and IsFileInFolder uses that same cleaning as its test, so a change
 * to the cleaning also changes which partial files the download manager accepts. Nothing here
 * keeps state or touches the disk.
 */
#include "catalogue/download_file_name.h"

#include <string_view>

#include "base/helpers.h"
#include "catalogue/http.h"

namespace {

std::string trimmedEnd(std::string text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

// Windows takes the part before the first dot, without its trailing blanks
// and dots, as the device whatever extension follows.
bool isDeviceName(const std::string& name) {
  // "con .tar.gz" is cut to "CON " and trimmed to "CON", which matches.
  const std::string stem = trimmedEnd(UpperCase(name.substr(0, name.find('.'))), " .");
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : devices)
    if (stem == d) return true;
  if (stem.rfind("COM", 0) != 0 && stem.rfind("LPT", 0) != 0) return false;
  // COM0 to COM9, and the superscript digits Windows also takes: ¹ ² ³.
  static const char* const numbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                        "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  // The comparison runs from position 3 to the end of the stem, so "COM1" is a device name while
  // "COM10" and "COMMON" are not.
  for (const char* n : numbers)
    if (stem.compare(3, std::string::npos, n) == 0) return true;
  return false;
}

// At most kLongestFileName bytes: the stem is cut (never inside a UTF-8
// character) and a short extension kept.
std::string shortened(const std::string& name) {
  if (name.size() <= kLongestFileName) return name;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && name.size() - dot <= kLongestFileName / 8 ? name.substr(dot) : std::string();
  // A 300-byte name ending in ".zip" keeps 244 bytes of stem, 248 bytes in all. The loop steps
  // back while the first byte cut off is a UTF-8 continuation byte.
  size_t keep = kLongestFileName - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return trimmedEnd(name.substr(0, keep), " .") + extension;
}

}  // namespace

std::string SanitizeFileName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string clean;
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) continue;
    clean += c;
  }
  clean = trimmedEnd(clean, " .");
  clean.erase(0, clean.find_first_not_of(' '));
  clean = shortened(clean);
  if (clean.empty() || isDeviceName(clean)) return kFallbackFileName;
  return clean;
}

bool IsFileInFolder(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.size() <= folder.size() || !StartsWithNoCase(path, folder)) return false;
  const std::string name = path.substr(folder.size());
  // A remainder such as "sub\a.zip" is cleaned to "a.zip", no longer equals what was passed in,
  // and is refused.
  return SanitizeFileName(name) == name;
}

std::string FileNameFromUrl(const std::string& url) {
  std::string_view path(url);
  path = path.substr(0, path.find_first_of("?#"));
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    const size_t start = path.find('/', scheme + 3);
    if (start == std::string_view::npos) return {};
    path.remove_prefix(start);
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string EffectiveUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return url;
  return PercentDecode(std::string_view(url).substr(0, slash + 1)) + url.substr(slash + 1);
}
