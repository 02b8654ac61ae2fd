/*
 * Walks a PE image's resource tree with small reads through a FileReader. The constructor takes
 * the resource directory's address and the section table from the headers; after that, Locate maps
 * each address to its section and tells how much file data is left there. Names reads the type and
 * name levels of the tree, and Read follows one of those names through its language level to the
 * bytes.
 */
#include "platform/pe_resources.h"

#include <algorithm>

namespace {

constexpr uint32_t kLangNeutral = 0;
constexpr uint32_t kLangEnglishUs = 0x409;
constexpr uint32_t kLangEnglishNeutral = 0x009;  // English, no sublanguage

// `languages` must not be empty, because the last resort is its first entry; Read checks that
// first.
const PeResourceEntry& ChooseLanguage(const std::vector<PeResourceEntry>& languages) {
  if (const PeResourceEntry* e = FindResourceId(languages, kLangNeutral)) return *e;
  if (const PeResourceEntry* e = FindResourceId(languages, kLangEnglishUs)) return *e;
  if (const PeResourceEntry* e = FindResourceId(languages, kLangEnglishNeutral)) return *e;
  return languages.front();
}

}  // namespace

const PeResourceEntry* FindResourceId(const std::vector<PeResourceEntry>& entries, uint32_t id) {
  for (const PeResourceEntry& e : entries) {
    if (e.name == id) return &e;
  }
  return nullptr;
}

// Only a reference is kept, so the reader must outlive this object.
PeResources::PeResources(const plat::FileReader& file) : file_(file) { ReadHeaders(); }

std::string PeResources::ReadExact(uint64_t offset, size_t length) const {
  auto bytes = file_.ReadAt(offset, length);
  if (!bytes) throw PeFailure{kErrorReadFault};
  // A short read means the file ends too early, which counts as a bad image and not as a read
  // fault.
  if (bytes->size() != length) throw PeFailure{kErrorBadFormat};
  return std::move(*bytes);
}

void PeResources::ReadHeaders() {
  const std::string dos = ReadExact(0, 64);
  if (dos[0] != 'M' || dos[1] != 'Z') throw PeFailure{kErrorBadFormat};
  const uint32_t peOffset = PeDword(dos, 0x3C);
  // Four bytes of signature and the 20-byte COFF header.
  const std::string coff = ReadExact(peOffset, 24);
  if (coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) throw PeFailure{kErrorBadFormat};
  const uint16_t sectionCount = PeWord(coff, 6);
  const uint16_t optionalSize = PeWord(coff, 20);
  const std::string optional = ReadExact(uint64_t{peOffset} + 24, optionalSize);
  if (optional.size() < 2) throw PeFailure{kErrorBadFormat};
  size_t countAt = 0;
  switch (PeWord(optional, 0)) {
    case 0x10b: countAt = 92; break;   // PE32
    case 0x20b: countAt = 108; break;  // PE32+
    default: throw PeFailure{kErrorBadFormat};
  }
  // The directories follow the 4-byte count, 8 bytes each, and resources are the third: 92 + 4 +
  // 16 = 112 for PE32.
  const size_t resourceEntry = countAt + 4 + 2 * 8;
  if (optional.size() < resourceEntry + 8 || PeDword(optional, countAt) < 3) {
    throw PeFailure{kErrorResourceDataNotFound};
  }
  resourceRva_ = PeDword(optional, resourceEntry);
  if (resourceRva_ == 0 || PeDword(optional, resourceEntry + 4) == 0) {
    throw PeFailure{kErrorResourceDataNotFound};
  }
  const std::string table =
      ReadExact(uint64_t{peOffset} + 24 + optionalSize, size_t{sectionCount} * 40);
  for (size_t at = 0; at < table.size(); at += 40) {
    sections_.push_back(
        {PeDword(table, at + 12), PeDword(table, at + 8), PeDword(table, at + 16), PeDword(table, at + 20)});
  }
}

std::pair<const PeResources::Section*, uint64_t> PeResources::Locate(uint64_t rva) const {
  for (const Section& s : sections_) {
    // A virtual size of 0 falls back to the raw size. A section can also be larger in memory than
    // in the file: with a virtual size of 0x3000 and a raw size of 0x1000, an address 0x1800 into
    // it is found here but refused below.
    const uint64_t span = s.virtualSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
      const uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize) break;  // beyond the bytes the file holds
      return {&s, s.rawSize - into};
    }
  }
  throw PeFailure{kErrorBadFormat};
}

std::string PeResources::ReadRva(uint64_t rva, size_t length) const {
  auto [section, available] = Locate(rva);
  if (length > available) throw PeFailure{kErrorBadFormat};
  return ReadExact(uint64_t{section->rawOffset} + (rva - section->virtualAddress), length);
}

std::string PeResources::ReadRvaUpTo(uint64_t rva, size_t length) const {
  auto [section, available] = Locate(rva);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, available));
  auto bytes = file_.ReadAt(uint64_t{section->rawOffset} + (rva - section->virtualAddress), wanted);
  if (!bytes) throw PeFailure{kErrorReadFault};
  if (bytes->empty()) throw PeFailure{kErrorBadFormat};
  return std::move(*bytes);
}

std::vector<PeResourceEntry> PeResources::ReadDirectory(uint32_t offset) const {
  const uint64_t at = uint64_t{resourceRva_} + offset;
  const std::string header = ReadRva(at, 16);
  // Text names and ids are counted apart, 16 bits each, so the table holds at most 131070 entries
  // of 8 bytes.
  const size_t count = size_t{PeWord(header, 12)} + PeWord(header, 14);
  const std::string raw = ReadRva(at + 16, count * 8);
  std::vector<PeResourceEntry> entries;
  for (size_t i = 0; i < raw.size(); i += 8) entries.push_back({PeDword(raw, i), PeDword(raw, i + 4)});
  return entries;
}

std::vector<PeResourceEntry> PeResources::Names(uint32_t type) const {
  const auto types = ReadDirectory(0);
  const PeResourceEntry* entry = FindResourceId(types, type);
  if (!entry) throw PeFailure{kErrorResourceTypeNotFound};
  if (!entry->isDirectory()) throw PeFailure{kErrorBadFormat};
  auto names = ReadDirectory(entry->target());
  if (names.empty()) throw PeFailure{kErrorResourceNameNotFound};
  return names;
}

std::string PeResources::Read(const PeResourceEntry& name, size_t maxLength) const {
  if (!name.isDirectory()) throw PeFailure{kErrorBadFormat};
  const auto languages = ReadDirectory(name.target());
  if (languages.empty()) throw PeFailure{kErrorResourceLangNotFound};
  const PeResourceEntry& language = ChooseLanguage(languages);
  if (language.isDirectory()) throw PeFailure{kErrorBadFormat};
  // The entry's own offset counts from the start of the resource directory, but the data address
  // inside it counts from the image base.
  const std::string entry = ReadRva(uint64_t{resourceRva_} + language.offset, 16);
  const uint32_t dataRva = PeDword(entry, 0);
  const uint32_t dataSize = PeDword(entry, 4);
  if (dataSize == 0) throw PeFailure{kErrorResourceDataNotFound};
  // The result can be shorter than both limits when the section's file data ends first.
  return ReadRvaUpTo(dataRva, std::min<size_t>(dataSize, maxLength));
}
