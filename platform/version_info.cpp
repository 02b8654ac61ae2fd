#include "platform/version_info.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace {

uint16_t le16(std::string_view b, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[offset]) |
                               static_cast<uint8_t>(b[offset + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t offset) {
  return uint32_t(le16(b, offset)) | uint32_t(le16(b, offset + 2)) << 16;
}

size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Ends the read of an image with a Windows error code.
struct ImageFailure {
  long code;
};

constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kLangNeutral = 0;
constexpr uint16_t kLangEnglishUs = 0x409;
constexpr uint16_t kLangEnglishNeutral = 0x009;  // English, no sublanguage
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr size_t kMaxVersionInfo = 0xFFFF;  // a node length is 16 bits

// The parts of a PE image that lead to its resources.
class Image {
 public:
  explicit Image(const plat::FileReader& file) : file_(file) {}

  void ReadHeaders();
  // Exactly `length` bytes at the virtual address, all inside one section's
  // file data; throws otherwise.
  std::string ReadRva(uint64_t rva, size_t length) const;
  // Up to `length` bytes at the virtual address, as many as the section's
  // file data holds (at least one).
  std::string ReadRvaUpTo(uint64_t rva, size_t length) const;

  uint32_t resourceRva() const { return resourceRva_; }

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
  };
  std::string ReadExact(uint64_t offset, size_t length) const;
  // The section holding `rva` and the bytes of its file data from there on.
  std::pair<const Section*, uint64_t> Locate(uint64_t rva) const;

  const plat::FileReader& file_;
  std::vector<Section> sections_;
  uint32_t resourceRva_ = 0;
};

std::string Image::ReadExact(uint64_t offset, size_t length) const {
  auto bytes = file_.ReadAt(offset, length);
  if (!bytes) throw ImageFailure{kErrorReadFault};
  if (bytes->size() != length) throw ImageFailure{kErrorBadFormat};
  return std::move(*bytes);
}

void Image::ReadHeaders() {
  const std::string dos = ReadExact(0, 64);
  if (dos[0] != 'M' || dos[1] != 'Z') throw ImageFailure{kErrorBadFormat};
  const uint32_t peOffset = le32(dos, 0x3C);
  const std::string coff = ReadExact(peOffset, 24);
  if (coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) throw ImageFailure{kErrorBadFormat};
  const uint16_t sectionCount = le16(coff, 6);
  const uint16_t optionalSize = le16(coff, 20);
  const std::string optional = ReadExact(uint64_t{peOffset} + 24, optionalSize);
  if (optional.size() < 2) throw ImageFailure{kErrorBadFormat};
  size_t countAt = 0;
  switch (le16(optional, 0)) {
    case 0x10b: countAt = 92; break;   // PE32
    case 0x20b: countAt = 108; break;  // PE32+
    default: throw ImageFailure{kErrorBadFormat};
  }
  const size_t resourceEntry = countAt + 4 + 2 * 8;
  if (optional.size() < resourceEntry + 8 || le32(optional, countAt) < 3) {
    throw ImageFailure{kErrorResourceDataNotFound};
  }
  resourceRva_ = le32(optional, resourceEntry);
  if (resourceRva_ == 0 || le32(optional, resourceEntry + 4) == 0) {
    throw ImageFailure{kErrorResourceDataNotFound};
  }
  const std::string table =
      ReadExact(uint64_t{peOffset} + 24 + optionalSize, size_t{sectionCount} * 40);
  for (size_t at = 0; at < table.size(); at += 40) {
    sections_.push_back(
        {le32(table, at + 12), le32(table, at + 8), le32(table, at + 16), le32(table, at + 20)});
  }
}

std::pair<const Image::Section*, uint64_t> Image::Locate(uint64_t rva) const {
  for (const Section& s : sections_) {
    const uint64_t span = s.virtualSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
      const uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize) break;  // beyond the bytes the file holds
      return {&s, s.rawSize - into};
    }
  }
  throw ImageFailure{kErrorBadFormat};
}

std::string Image::ReadRva(uint64_t rva, size_t length) const {
  auto [section, available] = Locate(rva);
  if (length > available) throw ImageFailure{kErrorBadFormat};
  return ReadExact(uint64_t{section->rawOffset} + (rva - section->virtualAddress), length);
}

std::string Image::ReadRvaUpTo(uint64_t rva, size_t length) const {
  auto [section, available] = Locate(rva);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, available));
  auto bytes = file_.ReadAt(uint64_t{section->rawOffset} + (rva - section->virtualAddress), wanted);
  if (!bytes) throw ImageFailure{kErrorReadFault};
  if (bytes->empty()) throw ImageFailure{kErrorBadFormat};
  return std::move(*bytes);
}

struct DirectoryEntry {
  uint32_t name;
  uint32_t offset;
  bool isDirectory() const { return (offset & kSubdirectoryBit) != 0; }
  uint32_t target() const { return offset & ~kSubdirectoryBit; }
};

// The entries of the resource directory at `offset` into the resources.
std::vector<DirectoryEntry> ReadDirectory(const Image& image, uint32_t offset) {
  const uint64_t at = uint64_t{image.resourceRva()} + offset;
  const std::string header = image.ReadRva(at, 16);
  const size_t count = size_t{le16(header, 12)} + le16(header, 14);
  const std::string raw = image.ReadRva(at + 16, count * 8);
  std::vector<DirectoryEntry> entries;
  for (size_t i = 0; i < raw.size(); i += 8) entries.push_back({le32(raw, i), le32(raw, i + 4)});
  return entries;
}

const DirectoryEntry* FindId(const std::vector<DirectoryEntry>& entries, uint32_t id) {
  for (const DirectoryEntry& e : entries) {
    if (e.name == id) return &e;
  }
  return nullptr;
}

const DirectoryEntry& ChooseLanguage(const std::vector<DirectoryEntry>& languages) {
  if (const DirectoryEntry* e = FindId(languages, kLangNeutral)) return *e;
  if (const DirectoryEntry* e = FindId(languages, kLangEnglishUs)) return *e;
  if (const DirectoryEntry* e = FindId(languages, kLangEnglishNeutral)) return *e;
  return languages.front();
}

std::string ReadVersionResource(const Image& image) {
  const auto types = ReadDirectory(image, 0);
  const DirectoryEntry* type = FindId(types, kRtVersion);
  if (!type) throw ImageFailure{kErrorResourceTypeNotFound};
  if (!type->isDirectory()) throw ImageFailure{kErrorBadFormat};
  const auto names = ReadDirectory(image, type->target());
  if (names.empty()) throw ImageFailure{kErrorResourceNameNotFound};
  if (!names.front().isDirectory()) throw ImageFailure{kErrorBadFormat};
  const auto languages = ReadDirectory(image, names.front().target());
  if (languages.empty()) throw ImageFailure{kErrorResourceLangNotFound};
  const DirectoryEntry& language = ChooseLanguage(languages);
  if (language.isDirectory()) throw ImageFailure{kErrorBadFormat};
  const std::string entry = image.ReadRva(uint64_t{image.resourceRva()} + language.offset, 16);
  const uint32_t dataRva = le32(entry, 0);
  const uint32_t dataSize = le32(entry, 4);
  if (dataSize == 0) throw ImageFailure{kErrorResourceDataNotFound};
  return image.ReadRvaUpTo(dataRva, std::min<size_t>(dataSize, kMaxVersionInfo));
}

}  // namespace

VersionInfoRead ReadVersionInfo(std::wstring_view path) {
  auto file = plat::FileReader::Open(path);
  if (!file) return {kErrorFileNotFound, std::nullopt};
  return ReadVersionInfo(*file);
}

VersionInfoRead ReadVersionInfo(const plat::FileReader& file) {
  try {
    Image image(file);
    image.ReadHeaders();
    return {0, VersionInfoBlock(ReadVersionResource(image))};
  } catch (const ImageFailure& failure) {
    return {failure.code, std::nullopt};
  }
}

uint16_t VersionInfoBlock::Word(size_t offset) const { return le16(bytes_, offset); }

// A node: wLength, wValueLength, wType, a zero-terminated UTF-16 key, padding
// to 32 bits, the value, padding to 32 bits, the children.
std::optional<VersionInfoBlock::Node> VersionInfoBlock::ParseNode(size_t start, size_t limit) const {
  if (limit > bytes_.size() || start > limit || limit - start < 6) return std::nullopt;
  const uint16_t length = Word(start);
  if (length < 6) return std::nullopt;
  Node node;
  node.end = std::min(limit, start + length);
  node.valueLength = Word(start + 2);
  node.type = Word(start + 4);
  const size_t keyStart = start + 6;
  size_t at = keyStart;
  for (;; at += 2) {
    if (node.end - at < 2) return std::nullopt;  // the key is not terminated inside the node
    if (Word(at) == 0) break;
  }
  node.key = plat::fromUtf16le(std::string_view(bytes_).substr(keyStart, at - keyStart));
  const size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
  node.valueStart = std::min(align4(at + 2), node.end);
  node.childrenStart = std::min(align4(node.valueStart + valueBytes), node.end);
  return node;
}

std::optional<VersionInfoBlock::Node> VersionInfoBlock::FirstChild(const Node& parent) const {
  return ParseNode(parent.childrenStart, parent.end);
}

std::optional<VersionInfoBlock::Node> VersionInfoBlock::FindChild(const Node& parent,
                                                                  std::wstring_view key) const {
  for (auto child = FirstChild(parent); child; child = ParseNode(align4(child->end), parent.end)) {
    if (plat::equalsNoCase(child->key, key)) return child;
  }
  return std::nullopt;
}

std::optional<VersionInfoBlock::Node> VersionInfoBlock::Find(std::wstring_view subBlock) const {
  auto node = ParseNode(0, bytes_.size());
  while (node && !subBlock.empty()) {
    const size_t cut = subBlock.find(L'\\');
    const std::wstring_view key = subBlock.substr(0, cut);
    subBlock = cut == std::wstring_view::npos ? std::wstring_view() : subBlock.substr(cut + 1);
    if (!key.empty()) node = FindChild(*node, key);
  }
  return node;
}

bool VersionInfoBlock::HasBlock(std::wstring_view subBlock) const {
  return Find(subBlock).has_value();
}

std::optional<std::string_view> VersionInfoBlock::QueryBinary(std::wstring_view subBlock) const {
  auto node = Find(subBlock);
  if (!node) return std::nullopt;
  const size_t length = std::min<size_t>(node->valueLength, node->end - node->valueStart);
  return std::string_view(bytes_).substr(node->valueStart, length);
}

std::optional<std::wstring> VersionInfoBlock::QueryText(std::wstring_view subBlock) const {
  auto node = Find(subBlock);
  if (!node || node->valueLength == 0) return std::nullopt;
  size_t end = node->valueStart;
  while (node->end - end >= 2 && Word(end) != 0) end += 2;
  return plat::fromUtf16le(std::string_view(bytes_).substr(node->valueStart, end - node->valueStart));
}

std::optional<std::wstring> VersionInfoBlock::FirstChildKey(std::wstring_view subBlock) const {
  auto node = Find(subBlock);
  if (!node) return std::nullopt;
  auto child = FirstChild(*node);
  if (!child) return std::nullopt;
  return child->key;
}

int LeadingInteger(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - L'0'), 1LL + INT_MAX);
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
