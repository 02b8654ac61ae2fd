// The language files: any bytes read as one give a text for any key without
// a crash, and a text written the way the language files hold it (its line
// breaks, tabs and backslashes escaped, perhaps in quotes, the file UTF-16LE
// or UTF-8 with its mark, anything after it) reads back as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cwctype>

#include "cleaner/language.h"
#include "fuzz_support.h"
#include "platform/text.h"

namespace {

std::wstring without(std::wstring text, std::wstring_view characters) {
  std::erase_if(text, [&](wchar_t c) { return characters.find(c) != std::wstring_view::npos; });
  return text;
}

// Starts or ends with a blank, which the reader takes off.
bool padded(const std::wstring& text) {
  return !text.empty() && (std::iswspace(static_cast<wint_t>(text.front())) || std::iswspace(static_cast<wint_t>(text.back())));
}

std::wstring escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default: out += c;
    }
  }
  return out;
}

tydra::LanguageStrings::FileReader reader(std::string bytes) {
  return [bytes = std::move(bytes)](const std::wstring&) { return std::optional<std::string>(bytes); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::wstring section = without(plat::fromUtf8(input.ConsumeRandomLengthString(40)), L"]\r\n");
  const std::wstring key = without(plat::fromUtf8(input.ConsumeRandomLengthString(40)), L"=\r\n");
  const std::wstring text = plat::fromUtf8(input.ConsumeRandomLengthString(400));
  const bool quoted = input.ConsumeBool();
  const bool utf16 = input.ConsumeBool();
  const std::string rest = input.ConsumeRemainingBytesAsString();

  tydra::LanguageStrings any(L"any.ini", reader(rest));
  any.Get(section, key);

  // A text never starts or ends with a blank and never starts with a double
  // quote (the reader takes those off); a key line never starts a section
  // or a comment.
  if (section.empty() || key.empty() || padded(section) || padded(key) || key.front() == L'[' || key.front() == L';')
    return 0;
  if (text.empty() || padded(text) || text.front() == L'"') return 0;
  const std::wstring value = quoted || text.front() == L'\'' ? L"\"" + escaped(text) + L"\"" : escaped(text);
  const std::wstring file = L"[" + section + L"]\r\n" + key + L" = " + value + L"\r\n" + plat::fromUtf8(rest);
  const std::string bytes = utf16 ? "\xFF\xFE" + plat::toUtf16le(file) : "\xEF\xBB\xBF" + plat::toUtf8(file);
  tydra::LanguageStrings strings(L"fuzz.ini", reader(bytes));
  fuzzing::Check(strings.Get(section, key) == text, "a text written escaped reads back as it was");
  fuzzing::Check(strings.Get(section, key) == text, "a text read again is the same");
  return 0;
}
