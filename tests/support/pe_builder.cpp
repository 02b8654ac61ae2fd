/*
 * Assembles version resources, PE images and icons byte by byte in little-endian order, and can
 * also have the MinGW tools build real ones. A VersionContent becomes a tree of nodes, the tree
 * becomes bytes, and BuildPe files those bytes under a language in a .rsrc section behind a single
 * block of headers. Offsets are worked out before the bytes they point to are appended, so the
 * layout sums and the append order have to change together. BuildPe also reports where the parts
 * landed, so that a test can patch them with PutU16 and PutU32.
 */
#include "support/pe_builder.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace testing_support {
namespace {

void Pad4(std::string& bytes) {
  while (bytes.size() % 4) bytes += '\0';
}

void AppendU16(std::string& bytes, uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

void AppendU32(std::string& bytes, uint32_t value) {
  AppendU16(bytes, static_cast<uint16_t>(value));
  AppendU16(bytes, static_cast<uint16_t>(value >> 16));
}

std::string FixedFileInfo(const VersionContent& content) {
  std::string info;
  AppendU32(info, 0xFEEF04BD);  // signature
  AppendU32(info, 0x00010000);  // structure version
  // The high half goes first, though each half is little-endian in itself: Version(1, 2, 3, 4)
  // gives 0x00010002 and then 0x00030004.
  AppendU32(info, static_cast<uint32_t>(content.fileVersion >> 32));
  AppendU32(info, static_cast<uint32_t>(content.fileVersion));
  AppendU32(info, static_cast<uint32_t>(content.productVersion >> 32));
  AppendU32(info, static_cast<uint32_t>(content.productVersion));
  AppendU32(info, 0x3F);      // flags mask
  AppendU32(info, 0);         // flags
  AppendU32(info, 0x40004);   // VOS_NT_WINDOWS32
  AppendU32(info, 1);         // VFT_APP
  AppendU32(info, 0);         // subtype
  AppendU32(info, 0);         // date, high
  AppendU32(info, 0);         // date, low
  return info;
}

constexpr uint32_t kSectionRva = 0x1000;
constexpr size_t kFileAlignment = 0x200;
constexpr uint32_t kSubdirectory = 0x80000000u;

void AppendDirectory(std::string& rsrc, uint16_t idEntries) {
  AppendU32(rsrc, 0);  // characteristics
  AppendU32(rsrc, 0);  // time stamp
  AppendU32(rsrc, 0);  // major and minor version
  AppendU16(rsrc, 0);  // named entries
  AppendU16(rsrc, idEntries);
}

struct Resources {
  std::string bytes;
  size_t languageDirectory = 0;
  std::vector<size_t> dataEntries;
  std::vector<size_t> versionData;
};

// The .rsrc section: type directory, one name (1), the languages, their data
// entries and the data.
Resources BuildResources(const PeOptions& options) {
  Resources r;
  const auto count = static_cast<uint16_t>(options.versionResources.size());
  AppendDirectory(r.bytes, 1);
  AppendU32(r.bytes, options.resourceType);
  // Offsets inside the section count from its start. A directory header takes 16 bytes and an
  // entry 8, so the name directory starts at 0x18 and the language directory at 0x30. The high bit
  // marks an entry that leads to another directory rather than to data.
  AppendU32(r.bytes, 0x18 | kSubdirectory);
  AppendDirectory(r.bytes, 1);
  AppendU32(r.bytes, 1);
  AppendU32(r.bytes, 0x30 | kSubdirectory);
  r.languageDirectory = r.bytes.size();
  AppendDirectory(r.bytes, count);
  const size_t entriesStart = r.bytes.size() + 8 * count;
  for (size_t i = 0; i < count; ++i) {
    AppendU32(r.bytes, options.versionResources[i].first);
    AppendU32(r.bytes, static_cast<uint32_t>(entriesStart + 16 * i));
  }
  // With one language the entries start at 64 + 8 = 72 and the data at 72 + 16 = 88, so the data
  // entry holds the RVA 0x1058. Unlike the directory offsets, this field is an RVA and needs the
  // section's address added.
  size_t dataAt = entriesStart + 16 * count;
  for (const auto& [language, data] : options.versionResources) {
    r.dataEntries.push_back(r.bytes.size());
    AppendU32(r.bytes, static_cast<uint32_t>(kSectionRva + dataAt));
    AppendU32(r.bytes, static_cast<uint32_t>(data.size()));
    AppendU32(r.bytes, 0);  // code page
    AppendU32(r.bytes, 0);  // reserved
    // Rounds up to 4 just as Pad4 does when the data is appended below; if the two differed, every
    // entry after the first could point to the wrong place.
    dataAt += (data.size() + 3) & ~size_t{3};
  }
  for (const auto& [language, data] : options.versionResources) {
    r.versionData.push_back(r.bytes.size());
    r.bytes += data;
    Pad4(r.bytes);
  }
  return r;
}

VersionNode MakeNode(const std::wstring& key, uint16_t type, std::string value = {}) {
  VersionNode node;
  node.key = key;
  node.type = type;
  node.value = std::move(value);
  return node;
}

}  // namespace

void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  if (offset + 2 > bytes.size()) throw std::out_of_range("patch outside the image");
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// Writes the low half first, so when only that half fits, it is already changed by the time the
// second call throws.
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  PutU16(bytes, offset, static_cast<uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// Encodes a node depth first: three 16-bit fields, the key with its zero, the value, then the
// children. Padding is counted from the node's own start, which works because each child begins on
// a multiple of 4 within its parent. The lengths are filled in last, once the children are known,
// and are 16 bits wide, so a tree has to stay below 65536 bytes.
std::string EncodeVersionNode(const VersionNode& node) {
  std::string bytes(6, '\0');
  bytes += plat::toUtf16le(node.key);
  AppendU16(bytes, 0);
  Pad4(bytes);
  bytes += node.value;
  for (const VersionNode& child : node.children) {
    Pad4(bytes);
    bytes += EncodeVersionNode(child);
  }
  // Text is measured in UTF-16 units, its zero included, and binary in bytes: "1.0" takes 8 bytes
  // and counts as 4.
  const size_t valueLength = node.type == 1 ? node.value.size() / 2 : node.value.size();
  PutU16(bytes, 0, node.lengthOverride.value_or(static_cast<uint16_t>(bytes.size())));
  PutU16(bytes, 2, node.valueLengthOverride.value_or(static_cast<uint16_t>(valueLength)));
  PutU16(bytes, 4, node.type);
  return bytes;
}

VersionNode TextNode(const std::wstring& key, const std::wstring& text) {
  VersionNode node = MakeNode(key, 1, plat::toUtf16le(text));
  node.value += std::string(2, '\0');
  return node;
}

uint64_t Version(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return uint64_t{a} << 48 | uint64_t{b} << 32 | uint64_t{c} << 16 | d;
}

VersionNode VersionTree(const VersionContent& content) {
  VersionNode root =
      MakeNode(L"VS_VERSION_INFO", 0, content.withFixedInfo ? FixedFileInfo(content) : std::string());
  if (!content.tables.empty()) {
    VersionNode stringInfo = MakeNode(L"StringFileInfo", 1);
    for (const StringTable& table : content.tables) {
      VersionNode tableNode = MakeNode(table.key, 1);
      for (const auto& [name, text] : table.values) tableNode.children.push_back(TextNode(name, text));
      stringInfo.children.push_back(std::move(tableNode));
    }
    root.children.push_back(std::move(stringInfo));
  }
  // An empty list still makes a Translation node, with no value; only nullopt leaves the whole
  // VarFileInfo branch out.
  if (content.translations) {
    std::string pairs;
    for (const auto& [language, codePage] : *content.translations) {
      AppendU16(pairs, language);
      AppendU16(pairs, codePage);
    }
    VersionNode var = MakeNode(L"Translation", 0, pairs);
    VersionNode varInfo = MakeNode(L"VarFileInfo", 1);
    varInfo.children.push_back(std::move(var));
    root.children.push_back(std::move(varInfo));
  }
  return root;
}

std::string BuildVersionInfo(const VersionContent& content) { return EncodeVersionNode(VersionTree(content)); }

PeImage BuildPe(const PeOptions& options) {
  PeImage image;
  const uint16_t optionalSize = options.pe32Plus ? 240 : 224;
  // Offset of the directory count within the optional header. 4 bytes for the count and 16
  // directories of 8 bytes complete it: 92 + 4 + 128 = 224, or 108 + 132 = 240 for PE32+.
  const size_t countAt = options.pe32Plus ? 108 : 92;
  const Resources rsrc = BuildResources(options);
  // Rounds up to whole file-alignment units: 700 bytes of resources take 1024 in the file.
  const size_t rawSize = (rsrc.bytes.size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;

  std::string& b = image.bytes;
  b.assign(kFileAlignment, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  image.peHeader = 0x40;
  PutU32(b, 0x3C, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  PutU16(b, 0x44, options.pe32Plus ? 0x8664 : 0x14C);           // machine
  PutU16(b, 0x46, options.withoutResources ? 0 : 1);             // sections
  PutU16(b, 0x54, optionalSize);
  PutU16(b, 0x56, options.pe32Plus ? 0x0022 : 0x0102);           // characteristics
  image.optionalHeader = 0x58;
  const size_t opt = image.optionalHeader;
  PutU16(b, opt, options.pe32Plus ? 0x20B : 0x10B);
  PutU32(b, opt + 32, 0x1000);                                   // section alignment
  PutU32(b, opt + 36, kFileAlignment);                           // file alignment
  // The image size in memory is one page for the headers plus the section rounded up to whole
  // 0x1000 pages, so 1024 raw bytes give 0x2000.
  PutU32(b, opt + 56, kSectionRva + 0x1000 * static_cast<uint32_t>((rawSize + 0xFFF) / 0x1000));
  PutU32(b, opt + 60, kFileAlignment);                           // size of headers
  PutU32(b, opt + countAt, 16);                                  // data directories
  // Resources are the third data directory, so two entries of 8 bytes are skipped. In a PE32 image
  // this lands at 0x58 + 92 + 4 + 16 = 0xC8.
  image.resourceDirectoryEntry = opt + countAt + 4 + 2 * 8;
  image.sectionTable = opt + optionalSize;
  // Such an image is the 512 header bytes alone. The header offsets are set, but the resource
  // offsets stay 0 and both lists stay empty.
  if (options.withoutResources) return image;

  PutU32(b, image.resourceDirectoryEntry, kSectionRva);
  PutU32(b, image.resourceDirectoryEntry + 4, static_cast<uint32_t>(rsrc.bytes.size()));
  const size_t s = image.sectionTable;
  b.replace(s, 5, ".rsrc");
  PutU32(b, s + 8, static_cast<uint32_t>(rsrc.bytes.size()));   // virtual size
  PutU32(b, s + 12, kSectionRva);
  PutU32(b, s + 16, static_cast<uint32_t>(rawSize));
  PutU32(b, s + 20, kFileAlignment);
  PutU32(b, s + 36, 0x40000040);                                 // initialised data, readable

  image.resourceSection = kFileAlignment;
  image.resourceRva = kSectionRva;
  image.languageDirectory = image.resourceSection + rsrc.languageDirectory;
  for (size_t e : rsrc.dataEntries) image.dataEntries.push_back(image.resourceSection + e);
  for (size_t d : rsrc.versionData) image.versionData.push_back(image.resourceSection + d);
  b += rsrc.bytes;
  b.resize(kFileAlignment + rawSize, '\0');
  return image;
}

std::string BuildPeWithVersion(const VersionContent& content, bool pe32Plus) {
  PeOptions options;
  options.pe32Plus = pe32Plus;
  options.versionResources.push_back({0x409, BuildVersionInfo(content)});
  return BuildPe(options).bytes;
}

namespace {

// Writes the files into a work folder of their own and runs the MinGW-w64
// tools' `command` there, which makes app.exe. Throws when it fails.
std::string BuildInWorkFolder(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& command) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "quenlo-rc-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the MinGW tools");
  const fs::path dir = pattern;
  for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  const std::string line = "cd '" + dir.string() + "' && " + command + " 2>&1";
  const int status = std::system(line.c_str());
  std::ostringstream image;
  // The program is read before the folder goes, and the folder goes before the status is checked,
  // so a failed build leaves nothing behind either.
  image << std::ifstream(dir / "app.exe", std::ios::binary).rdbuf();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (status != 0) throw std::runtime_error("the MinGW tools failed: " + line);
  return image.str();
}

bool Installed(const std::string& tool) { return access(tool.c_str(), X_OK) == 0; }

}  // namespace

std::optional<std::string> CompileResourceScript(const std::string& rcText, bool pe32Plus) {
  const std::string prefix = std::string("/usr/bin/") + (pe32Plus ? "x86_64" : "i686") + "-w64-mingw32-";
  if (!Installed(prefix + "windres") || !Installed(prefix + "ld")) return std::nullopt;
  // The object holds resources and no code, so there is no start symbol for ld to find; the entry
  // point is given as address 0 instead.
  return BuildInWorkFolder({{"app.rc", rcText}},
                           prefix + "windres --preprocessor=cpp app.rc -O coff -o res.o && " + prefix +
                               "ld -o app.exe res.o --entry=0");
}

std::optional<std::string> CompileProgram(const std::string& rcText,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          const std::string& cSource) {
  const std::string prefix = "/usr/bin/x86_64-w64-mingw32-";
  if (!Installed(prefix + "windres") || !Installed(prefix + "gcc")) return std::nullopt;
  auto all = files;
  all.emplace_back("app.c", cSource);
  std::string command = prefix + "gcc -Os -s -o app.exe app.c";
  if (!rcText.empty()) {
    all.emplace_back("app.rc", rcText);
    // The compiler command built above becomes the second half, with res.o added to its inputs;
    // the && keeps gcc from running after windres has failed.
    command = prefix + "windres --preprocessor=cpp app.rc -O coff -o res.o && " + command + " res.o";
  }
  return BuildInWorkFolder(all, command);
}

std::string Bitmap(const IconImage& image) {
  std::string bitmap(40, '\0');
  PutU32(bitmap, 0, 40);
  PutU32(bitmap, 4, image.size);
  PutU32(bitmap, 8, image.size * 2);
  PutU16(bitmap, 12, 1);
  PutU16(bitmap, 14, image.bitCount);
  const size_t pixelBytes = image.bitCount / 8;
  for (int i = 0; i < image.size * image.size; ++i) {
    // Writes the colour's low byte first: 0x112233 at 24 bits becomes 33 22 11, which a bitmap
    // reads as blue, green, red.
    for (size_t b = 0; b < pixelBytes; ++b) bitmap += static_cast<char>(image.colour >> (8 * b));
  }
  // The mask has one bit per pixel, and zero bits let the colour show. A row of 16 pixels takes 4
  // bytes and one of 48 takes 8, so a 16 by 16 mask is 64 bytes.
  bitmap.append(size_t((image.size + 31) / 32 * 4) * image.size, '\0');
  return bitmap;
}

std::string IconFile(const std::vector<IconImage>& images) {
  std::string header(6 + 16 * images.size(), '\0');
  PutU16(header, 2, 1);
  PutU16(header, 4, static_cast<uint16_t>(images.size()));
  std::string data;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string bitmap = Bitmap(images[i]);
    const size_t at = 6 + 16 * i;
    header[at] = static_cast<char>(images[i].size);
    header[at + 1] = static_cast<char>(images[i].size);
    PutU16(header, at + 4, 1);
    PutU16(header, at + 6, images[i].bitCount);
    PutU32(header, at + 8, static_cast<uint32_t>(bitmap.size()));
    // Offsets count from the start of the file, so this has to run before the bitmap joins the
    // data. For two 16 by 16 images at 32 bits, the first lies at 6 + 32 = 38 and the second at 38
    // + 1128 = 1166.
    PutU32(header, at + 12, static_cast<uint32_t>(header.size() + data.size()));
    data += bitmap;
  }
  return header + data;
}

}  // namespace testing_support
