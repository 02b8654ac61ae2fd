/*
 * Turns the version resource of a file into plain texts, either held in a record or handed out
 * through output strings. Both ways start from a block read by ReadVersionInfo, take the numeric
 * versions from its fixed part and then look up strings by a table key built from the first
 * translation. The record goes further than the two free functions: when the translation is
 * missing or names no table, it still tries the US English table and then the first one present.
 */
#include "inventory/version_resource.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "platform/version_info.h"

namespace {

constexpr size_t kFixedInfoSize = 52;  // VS_FIXEDFILEINFO
constexpr size_t kMaxKeyLength = 255;
constexpr wchar_t kEnglishTableKey[] = L"\\StringFileInfo\\040904E4";
constexpr wchar_t kEnglishTableFallback[] = L"\\StringFileInfo\\040904e4";
constexpr int kYearLikeVersion = 50;

// The caller must make sure that four bytes exist at `offset`. The cast to uint8_t keeps a byte
// such as 0xE4 from being sign-extended and filling the upper bits.
uint32_t le32(std::string_view b, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[offset + i]);
  return v;
}

// "%d.%d.%d.%d" of a 64-bit version given as its two 32-bit halves.
std::wstring DottedVersion(uint32_t high, uint32_t low) {
  return std::to_wstring(high >> 16) + L'.' + std::to_wstring(high & 0xFFFF) + L'.' +
         std::to_wstring(low >> 16) + L'.' + std::to_wstring(low & 0xFFFF);
}

struct FixedVersions {
  uint32_t fileHigh, fileLow, productHigh, productLow;
};

std::optional<FixedVersions> ReadFixedInfo(const VersionInfoBlock& block) {
  auto fixed = block.QueryBinary(L"\\");
  // The size check covers the reads below, the last of which ends at byte 24.
  if (!fixed || fixed->size() < kFixedInfoSize) return std::nullopt;
  return FixedVersions{le32(*fixed, 8), le32(*fixed, 12), le32(*fixed, 16), le32(*fixed, 20)};
}

// "\StringFileInfo\llllcccc" of the first translation, in lower-case hex.
std::optional<std::wstring> FirstTranslationKey(const VersionInfoBlock& block) {
  auto translation = block.QueryBinary(L"\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) return std::nullopt;
  // The language is in the low word and the code page in the high one: bytes 09 04 E4 04 read as
  // 0x04E40409 and give "040904e4". Later translations are ignored.
  const uint32_t pair = le32(*translation, 0);
  wchar_t key[40];
  std::swprintf(key, 40, L"\\StringFileInfo\\%04x%04x", pair & 0xFFFF, pair >> 16);
  return std::wstring(key);
}

// The table to read the strings from: the first translation's, else the
// US English one; when that table is missing, the first table there is.
std::wstring StringTableKey(const VersionInfoBlock& block) {
  // The result may still name a missing table, when there is no first table or its key is too
  // long.
  std::wstring key = FirstTranslationKey(block).value_or(kEnglishTableKey);
  if (block.HasBlock(key)) return key;
  auto first = block.FirstChildKey(L"\\StringFileInfo");
  if (!first) return key;
  std::wstring firstKey = L"\\StringFileInfo\\" + *first;
  return firstKey.size() <= kMaxKeyLength ? firstKey : key;
}

// Sets `field` from the string value when the value answers.
void ReadString(const VersionInfoBlock& block, const std::wstring& table, const wchar_t* name,
                std::wstring& field) {
  // Without an answer the field keeps its old text, so callers empty their fields beforehand.
  if (auto text = block.QueryText(table + L'\\' + name)) field = std::move(*text);
}

void ReadStringIfEmpty(const VersionInfoBlock& block, const std::wstring& table,
                       const wchar_t* name, std::wstring& field) {
  if (field.empty()) ReadString(block, table, name, field);
}

// "2019.1" passes, while "50.3" does not, as the limit itself is excluded.
bool LooksLikeYear(const std::wstring& version) {
  return !version.empty() && LeadingInteger(version) > kYearLikeVersion;
}

}  // namespace

void VersionResourceInfo::Clear() { *this = VersionResourceInfo(); }

void VersionResourceInfo::ReadFromFile(std::wstring_view path) { Parse(ReadVersionInfo(path)); }

void VersionResourceInfo::ReadFrom(const plat::FileReader& file) { Parse(ReadVersionInfo(file)); }

void VersionResourceInfo::Parse(const VersionInfoRead& read) {
  // Clearing first keeps texts of an earlier file from surviving a failed read.
  Clear();
  if (!read.block) return;
  const VersionInfoBlock& block = *read.block;
  if (auto fixed = ReadFixedInfo(block)) {
    if (fixed->fileHigh || fixed->fileLow) {
      fixedFileVersion_ = DottedVersion(fixed->fileHigh, fixed->fileLow);
    }
    if (fixed->productHigh || fixed->productLow) {
      fixedProductVersion_ = DottedVersion(fixed->productHigh, fixed->productLow);
    }
  }
  const std::wstring table = StringTableKey(block);
  ReadString(block, table, L"FileVersion", fileVersion_);
  ReadString(block, table, L"ProductVersion", productVersion_);
  // Needs both strings read already; an empty FileVersion empties the product version too.
  if (LooksLikeYear(productVersion_)) productVersion_ = fileVersion_;
  ReadString(block, table, L"ProductName", productName_);
  ReadString(block, table, L"FileDescription", fileDescription_);
  ReadString(block, table, L"CompanyName", companyName_);
  // Only the descriptive names get this second try; the version strings do not.
  ReadStringIfEmpty(block, kEnglishTableFallback, L"ProductName", productName_);
  ReadStringIfEmpty(block, kEnglishTableFallback, L"FileDescription", fileDescription_);
  ReadStringIfEmpty(block, kEnglishTableFallback, L"CompanyName", companyName_);
}

long GetVersionFromResource(const std::wstring& path, std::wstring& fixedVersion,
                            std::wstring& fileVersion, std::wstring& productVersion) {
  fixedVersion.clear();
  fileVersion.clear();
  productVersion.clear();
  const VersionInfoRead read = ReadVersionInfo(path);
  if (!read.block) return read.error;
  const VersionInfoBlock& block = *read.block;
  if (auto fixed = ReadFixedInfo(block)) fixedVersion = DottedVersion(fixed->fileHigh, fixed->fileLow);
  if (auto table = FirstTranslationKey(block)) {
    ReadString(block, *table, L"FileVersion", fileVersion);
    ReadString(block, *table, L"ProductVersion", productVersion);
    // The replacement is the fixed version, not the FileVersion string that Parse uses; without
    // fixed information it is empty.
    if (LooksLikeYear(productVersion)) productVersion = fixedVersion;
  }
  return 0;
}

long GetProductNameFromResource(const std::wstring& path, std::wstring& productName,
                                std::wstring& companyName, std::wstring& description) {
  productName.clear();
  companyName.clear();
  description.clear();
  const VersionInfoRead read = ReadVersionInfo(path);
  if (!read.block) return read.error;
  const VersionInfoBlock& block = *read.block;
  auto table = FirstTranslationKey(block);
  // Returning here also skips the fallback table below.
  if (!table) return 0;
  ReadString(block, *table, L"ProductName", productName);
  ReadString(block, *table, L"CompanyName", companyName);
  ReadString(block, *table, L"FileDescription", description);
  ReadStringIfEmpty(block, kEnglishTableFallback, L"ProductName", productName);
  ReadStringIfEmpty(block, kEnglishTableFallback, L"CompanyName", companyName);
  ReadStringIfEmpty(block, kEnglishTableFallback, L"FileDescription", description);
  return 0;
}
