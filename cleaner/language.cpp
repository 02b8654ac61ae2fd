/*
 * Turns text keys into display strings from an ini file, which a language number in the registry
 * selects. GetLanguageId yields the number, GetLanguageRow maps it to a table row and
 * GetLanguageFileName gives that row's file. A LanguageStrings object reads one such file on
 * demand and caches the finished texts under its lock. GetLanguageString goes through the object
 * set by InstallLanguageStrings, so until that call it returns empty strings.
 */
#include "cleaner/language.h"

#include <array>
#include <atomic>
#include <cwctype>

#include "cleaner/cleaner_log.h"
#include "cleaner/system_helpers.h"
#include "platform/host_info.h"
#include "platform/machine_root.h"
#include "platform/profile.h"

namespace tydra {
namespace {

// A row's position is the language number stored in the registry, so rows must keep their order.
// The keyword is not unique: "portuguese" stands in rows 9 and 13. If kLanguageCount grew without
// a new row, the extra row would hold null pointers.
constexpr std::array<LanguageRow, kLanguageCount> kLanguages{{
    {L"english", L"eng_tydra.ini", L"English", L"en"},
    {L"chinese-traditional", L"traditionalcn_tydra_zh-tw.ini", L"中文繁體 (Chinese Traditional)", L"zhtw"},
    {L"danish", L"Danish_tydra.ini", L"Danske (Danish)", L"da"},
    {L"dutch", L"Dutch_tydra.ini", L"Nederlands (Dutch)", L"nl"},
    {L"french", L"French_tydra.ini", L"Français (French)", L"fr"},
    {L"german", L"German_tydra.ini", L"Deutsch (German)", L"de"},
    {L"italian", L"Italian_tydra.ini", L"Italiano (Italian)", L"it"},
    {L"japanese", L"Japanese_tydra.ini", L"日本語 (Japanese)", L"ja"},
    {L"norwegian", L"Norwegian_tydra.ini", L"Norsk (Norwegian)", L"no"},
    {L"portuguese", L"Portuguese_tydra.ini", L"Português (Brasil)", L"ptbr"},
    {L"spanish", L"spanish_tydra.ini", L"Español (Spanish)", L"es"},
    {L"swedish", L"swedish_tydra.ini", L"Svenska (Swedish)", L"sv"},
    {L"finnish", L"Finnish_tydra_fi.ini", L"Suomi (Finnish)", L"fi"},
    {L"portuguese", L"portugese_tydra_pt.ini", L"Português (Portugal)", L"pt"},
    {L"russian", L"russian_tydra_ru.ini", L"Русский (Russian)", L"ru"},
    {L"greek", L"greek_tydra_el.ini", L"Ελληνικά (Greek)", L"el"},
    {L"turkish", L"Turkish_tydra_tr.ini", L"Türkçe (Turkish)", L"tr"},
    {L"polish", L"polish_tydra_pl.ini", L"Polski (Polish)", L"pl"},
    {L"korean", L"korean_tydra_ko.ini", L"한국어(Korean)", L"ko"},
    {L"chinese-simplified", L"Chinese_tydra.ini", L"简体中文 (Chinese Simplified)", L"zhcn"},
}};

// Not owned: nothing here deletes the object, and the atomic protects only the pointer, so the
// object must outlive its lookups.
std::atomic<LanguageStrings*> libraryStrings{nullptr};

std::optional<uint32_t> languageNumber(plat::HiveId hive) {
  RegistryKey key(hive, kKeyRead);
  if (!key.Open(std::wstring(kProductKey) + L"\\LANG", false)) return std::nullopt;
  const auto value = key.QueryValue(L"LangID");
  return value ? value->asDword() : std::nullopt;
}

// Replaces the escapes \n \t \r \\ in one pass from the left.
std::wstring unescape(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t next = i + 1 < text.size() ? text[i + 1] : L'\0';
    // Zero means no known escape; the backslash is then copied as it is, which also keeps one at
    // the very end of the text.
    const wchar_t replaced = next == L'n' ? L'\n' : next == L't' ? L'\t' : next == L'r' ? L'\r' : next == L'\\' ? L'\\' : 0;
    if (text[i] == L'\\' && replaced) {
      out += replaced;
      // Skips the second character, so two backslashes followed by n give one backslash and n, not
      // a line break.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring trim(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

const LanguageRow& GetLanguageRow(int number) {
  return number >= 0 && number < kLanguageCount ? kLanguages[static_cast<size_t>(number)] : kLanguages[0];
}

int GetLanguageId() {
  auto number = languageNumber(plat::HiveId::CurrentUser);
  // The machine's number counts only when the user has none. A user value out of range, say 25,
  // gives 0 even if the machine holds 5.
  if (!number) number = languageNumber(plat::HiveId::LocalMachine);
  return number && *number < kLanguageCount ? static_cast<int>(*number) : 0;
}

std::wstring GetLanguageFileName() { return GetLanguageRow(GetLanguageId()).file; }

LanguageStrings::LanguageStrings(std::wstring fileName, FileReader read)
    : fileName_(std::move(fileName)),
      read_(read ? std::move(read) : FileReader([](const std::wstring& name) { return plat::ReadFileBesideProgram(name); })) {}

std::wstring LanguageStrings::Get(const std::wstring& section, const std::wstring& key) {
  auto [text, report] = LookupLanguageString(section, key);
  if (report) WriteLog(L"GetLanguageString(): no text for \"" + key + L"\" in " + fileName_);
  return text;
}

std::pair<std::wstring, bool> LanguageStrings::LookupLanguageString(const std::wstring& section,
                                                                     const std::wstring& key) {
  std::lock_guard guard(lock_);
  const auto cached = cache_.find(key);
  // An empty cached text counts as a miss. read_ runs under lock_, which is not recursive, so a
  // custom reader must not call Get on the same object.
  if (cached != cache_.end() && !cached->second.empty()) return {cached->second, false};
  std::wstring text;
  if (const auto bytes = read_(fileName_))
    text = plat::ProfileString(plat::DecodeProfileText(*bytes), section, key).value_or(L"");
  if (!text.empty() && text.front() == L'"') text.front() = L' ';
  // Unescaping comes before trimming, so a line break written as an escape at either end is
  // trimmed away too.
  text = trim(unescape(text));
  cache_[key] = text;
  // insert reports true only when the key is new, which limits the report to once per key.
  return {text, text.empty() && reported_.insert(key).second};
}

std::wstring GetLanguageString(const std::wstring& key) {
  LanguageStrings* strings = libraryStrings.load();
  return strings ? strings->Get(kResourceSection, key) : std::wstring();
}

void InstallLanguageStrings(LanguageStrings* strings) { libraryStrings.store(strings); }

// The inserted argument is not searched again: "%s of %s" with "3" gives "3 of %s".
std::wstring FormatFirst(const std::wstring& format, const std::wstring& argument) {
  std::wstring out = format;
  const size_t at = out.find(L"%s");
  if (at != std::wstring::npos) out.replace(at, 2, argument);
  return out;
}

}  // namespace tydra
