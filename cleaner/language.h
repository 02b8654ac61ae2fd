// The cleaner's texts: looked up by key in the language file of the chosen
// language, an ini file shipped beside the host program (not beside the
// library). The language number is "LangID" under "Software\Sorvan\Tydra\LANG",
// read from HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER (the user's value
// wins); a missing or unknown number is row 0, English.
//
// Threads: any thread may look texts up. The cache has its own lock, held
// only while the cache and the file are read; nothing else runs under it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tydra {

inline constexpr int kLanguageCount = 20;

struct LanguageRow {
  const wchar_t* keyword;
  const wchar_t* file;
  const wchar_t* displayName;
  const wchar_t* code;
};

// The row of the language number; row 0 for a number outside 0..19.
const LanguageRow& GetLanguageRow(int number);
// The language number as the registry gives it (0 when neither hive has one).
int GetLanguageId();
// The file name of the chosen language ("eng_tydra.ini", ...).
std::wstring GetLanguageFileName();

// The section every text lives in.
inline constexpr wchar_t kResourceSection[] = L"RESOURCESTRING";

class LanguageStrings {
 public:
  // Reads the bytes of a language file by its name.
  using FileReader = std::function<std::optional<std::string>(const std::wstring& fileName)>;

  // The texts of the named file, read beside the host program (or by `read`).
  explicit LanguageStrings(std::wstring fileName, FileReader read = {});

  // The finished text of the key: one pair of outer quotes removed, a lone
  // leading double quote blanked, the escapes \n \t \r \\ replaced (in one
  // pass from the left), blanks trimmed. A text is read from the file once
  // and then kept; a missing or empty one is empty, is read again next
  // time, and is logged once (never shown: the caller may be a worker).
  std::wstring Get(const std::wstring& section, const std::wstring& key);
  const std::wstring& fileName() const { return fileName_; }

 private:
  // The text and whether it was missing and not yet reported.
  std::pair<std::wstring, bool> LookupLanguageString(const std::wstring& section, const std::wstring& key);

  const std::wstring fileName_;
  const FileReader read_;
  std::mutex lock_;
  std::map<std::wstring, std::wstring> cache_;
  std::set<std::wstring> reported_;
};

// The text of the key in section "RESOURCESTRING" of the library's language
// file (the one the application object installed; empty before it did).
std::wstring GetLanguageString(const std::wstring& key);
void InstallLanguageStrings(LanguageStrings* strings);

// The text with its first "%s" replaced by `argument`; every other "%" stays
// as it is.
std::wstring FormatFirst(const std::wstring& format, const std::wstring& argument);

}  // namespace tydra
