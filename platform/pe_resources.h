// The resources of a PE image (PE32 or PE32+), as Windows' resource calls
// find them: a type, the names filed under it in the directory's order, and
// the data of one name in the language chosen as FindResource chooses it.
//
// Every offset and length read from the file is checked against the file and
// against the section that holds it; a truncated or hostile image ends the
// read with a PeFailure carrying the Windows error code of the failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// Windows error codes of a failed read, as the resource calls report them.
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorBadFormat = 11;
inline constexpr long kErrorReadFault = 30;
inline constexpr long kErrorResourceDataNotFound = 1812;
inline constexpr long kErrorResourceTypeNotFound = 1813;
inline constexpr long kErrorResourceNameNotFound = 1814;
inline constexpr long kErrorResourceLangNotFound = 1815;

// Little-endian words of image and resource data; the caller checks the
// bounds.
inline uint16_t PeWord(std::string_view b, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[offset]) | static_cast<uint8_t>(b[offset + 1]) << 8);
}
inline uint32_t PeDword(std::string_view b, size_t offset) {
  return uint32_t(PeWord(b, offset)) | uint32_t(PeWord(b, offset + 2)) << 16;
}

// Resource types.
inline constexpr uint32_t kRtIcon = 3;
inline constexpr uint32_t kRtGroupIcon = 14;
inline constexpr uint32_t kRtVersion = 16;

// Ends the read of an image with a Windows error code.
struct PeFailure {
  long code;
};

// One entry of a resource directory: a name (an integer id, or the offset of
// a text name with the high bit set) and where its subdirectory lies.
struct PeResourceEntry {
  uint32_t name;
  uint32_t offset;
  bool isDirectory() const { return (offset & 0x80000000u) != 0; }
  uint32_t target() const { return offset & ~0x80000000u; }
};

class PeResources {
 public:
  // Reads the image's headers; throws PeFailure when it has no resources.
  explicit PeResources(const plat::FileReader& file);

  // The names filed under the type, in the directory's order (text names
  // first, then ids ascending): the first is the one Windows takes as index
  // 0. Throws when the type is missing or no name is filed under it.
  std::vector<PeResourceEntry> Names(uint32_t type) const;
  // The bytes of the named resource, at most `maxLength` of them, in the
  // language-neutral entry, else US English (0x409), else English without
  // sublanguage (0x009), else the first language. Throws when there is none.
  std::string Read(const PeResourceEntry& name, size_t maxLength) const;

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
  };
  void ReadHeaders();
  std::string ReadExact(uint64_t offset, size_t length) const;
  // The section holding `rva` and the bytes of its file data from there on.
  std::pair<const Section*, uint64_t> Locate(uint64_t rva) const;
  // Exactly `length` bytes at the virtual address, all inside one section's
  // file data; throws otherwise.
  std::string ReadRva(uint64_t rva, size_t length) const;
  // Up to `length` bytes at the virtual address, as many as the section's
  // file data holds (at least one).
  std::string ReadRvaUpTo(uint64_t rva, size_t length) const;
  std::vector<PeResourceEntry> ReadDirectory(uint32_t offset) const;

  const plat::FileReader& file_;
  std::vector<Section> sections_;
  uint32_t resourceRva_ = 0;
};

// The entry with the integer id, or null.
const PeResourceEntry* FindResourceId(const std::vector<PeResourceEntry>& entries, uint32_t id);
