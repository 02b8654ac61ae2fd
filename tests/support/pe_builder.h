// Builds small PE32 and PE32+ images with version resources in code, and the
// layout facts tests need to make truncated or hostile copies of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One node of a VS_VERSIONINFO tree. The lengths are computed unless given.
struct VersionNode {
  std::wstring key;
  uint16_t type = 0;   // 1 text, 0 binary
  std::string value;   // raw value bytes (UTF-16LE with its zero for text)
  std::vector<VersionNode> children;
  std::optional<uint16_t> lengthOverride;       // wLength
  std::optional<uint16_t> valueLengthOverride;  // wValueLength
};

// The bytes of a node and its children, each padded to 32 bits.
std::string EncodeVersionNode(const VersionNode& node);

// A text node: "key" = "text" with its terminating zero.
VersionNode TextNode(const std::wstring& key, const std::wstring& text);

struct StringTable {
  std::wstring key;  // "040904b0"
  std::vector<std::pair<std::wstring, std::wstring>> values;
};

struct VersionContent {
  // Fixed versions, each as its four 16-bit numbers packed high first.
  uint64_t fileVersion = 0;
  uint64_t productVersion = 0;
  bool withFixedInfo = true;
  std::vector<StringTable> tables;
  // (language, code page) pairs of VarFileInfo\Translation; no VarFileInfo
  // node when nullopt.
  std::optional<std::vector<std::pair<uint16_t, uint16_t>>> translations;
};

// Packs four version numbers: Version(1, 2, 3, 4).
uint64_t Version(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// The VS_VERSIONINFO tree holding the content, and its bytes.
VersionNode VersionTree(const VersionContent& content);
std::string BuildVersionInfo(const VersionContent& content);

struct PeOptions {
  bool pe32Plus = false;
  // The version resources by language, in this order in the directory.
  std::vector<std::pair<uint16_t, std::string>> versionResources;
  // The resource type the entries are filed under (16 is RT_VERSION).
  uint16_t resourceType = 16;
  // Without a resource section and data directory entry.
  bool withoutResources = false;
};

// An image and where its parts lie in the file.
struct PeImage {
  std::string bytes;
  size_t peHeader = 0;          // "PE\0\0"
  size_t optionalHeader = 0;
  size_t resourceDirectoryEntry = 0;  // RVA and size of the resources
  size_t sectionTable = 0;
  size_t resourceSection = 0;   // file offset of .rsrc
  uint32_t resourceRva = 0;
  size_t languageDirectory = 0;
  std::vector<size_t> dataEntries;  // file offsets, one per version resource
  std::vector<size_t> versionData;  // file offsets of the resources' bytes
};

PeImage BuildPe(const PeOptions& options);

// An image with one version resource in US English.
std::string BuildPeWithVersion(const VersionContent& content, bool pe32Plus = false);

// An image linked by the MinGW tools (windres and ld, Debian's
// binutils-mingw-w64) from resource-script text: i686 for PE32, x86_64 for
// PE32+. nullopt when the tools are not installed; throws when they fail.
std::optional<std::string> CompileResourceScript(const std::string& rcText, bool pe32Plus);

// A program built by MinGW-w64 (x86_64 gcc) from the C source (by default
// one that ends at once), with the resources of the script when it is not
// empty (windres); `files` (name, bytes) are written beside the script for
// it to name, such as icons. nullopt when the tools are not installed;
// throws when they fail.
std::optional<std::string> CompileProgram(const std::string& rcText,
                                          const std::vector<std::pair<std::string, std::string>>& files = {},
                                          const std::string& cSource = "int main(void) { return 0; }\n");

// One image of an .ico file: a bitmap of one colour.
struct IconImage {
  int size;  // width and height, 1 to 255
  uint16_t bitCount;  // 24 or 32
  uint32_t colour;
};

// The bitmap of an icon image: its header (the height counts both masks),
// the colour pixels and an AND mask of rows padded to 32 bits.
std::string Bitmap(const IconImage& image);
// An .ico file holding the images in this order.
std::string IconFile(const std::vector<IconImage>& images);

// Little-endian patching helpers.
void PutU16(std::string& bytes, size_t offset, uint16_t value);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace testing_support
