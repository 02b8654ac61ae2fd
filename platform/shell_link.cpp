/*
 * Converts between ShellLink values and the bytes of Windows .lnk files. EncodeShellLink writes
 * the header, a LinkInfo with the target, the strings that are not empty and a terminal block.
 * Reading goes through Decoder, which follows the header's flags through the optional parts in
 * file order, gathers several candidate targets and picks one at the end. All reads pass through
 * Bytes, so a damaged length yields a failure reason instead of a read past the data.
 * ReadShellLink adds the size limit, the link's own folder for relative paths and the machine's
 * code page.
 */
#include "platform/shell_link.h"

#include <array>
#include <cwctype>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr std::array<uint8_t, 16> kLinkClsid{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, My Computer.
constexpr std::array<uint8_t, 16> kMyComputerClsid{0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                   0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// The flags tell a reader which optional parts follow the header. Those parts carry no tags of
// their own, so a flag that disagrees with the content shifts everything after it.
enum LinkFlags : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
  kForceNoLinkInfo = 0x100,
};

constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kEnvironmentBlock = 0xA0000001;
constexpr uint32_t kFileEntryExtension = 0xBEEF0004;
constexpr size_t kMaxLinkFile = 1 << 20;

// ---- writing ----

void putU16(std::string& out, uint16_t v) {
  // The low byte goes first whatever the host's byte order: 0x1234 becomes 34 12.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void putU32(std::string& out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v & 0xFFFF));
  putU16(out, static_cast<uint16_t>(v >> 16));
}

// A counted Unicode string of the string data; false when too long or when
// it holds a null, which would end it for every reader.
bool putStringData(std::string& out, const std::wstring& text) {
  // The count is in UTF-16 units, not bytes or characters, and no null is written: "ab" becomes 02
  // 00 61 00 62 00. A character that needs a surrogate pair counts as two.
  const std::string units = toUtf16le(text);
  if (units.size() / 2 > 0xFFFF || text.find(L'\0') != std::wstring::npos) return false;
  putU16(out, static_cast<uint16_t>(units.size() / 2));
  out += units;
  return true;
}

bool isAbsoluteWindowsPath(std::wstring_view p) {
  // "C:\a" passes; "C:a", which depends on a current folder, and "\\server\share" do not.
  return p.size() >= 3 && iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

// Builds the LinkInfo block: nine 32-bit header fields, then the volume ID, the narrow path and
// suffix, and the Unicode path and suffix. The whole path goes in the base and both suffixes are
// empty, as a reader joins the two. The target must hold no null, which EncodeShellLink checks
// beforehand.
std::string linkInfo(const std::wstring& target) {
  constexpr uint32_t kInfoHeader = 0x24;
  std::string volume;
  // Four 32-bit fields and the one-byte label make 17 bytes, 0x11; the label starts right after
  // the fields, at 0x10.
  putU32(volume, 0x11);         // VolumeIDSize
  putU32(volume, kDriveFixed);  // DriveType
  putU32(volume, 0);            // DriveSerialNumber
  putU32(volume, 0x10);         // VolumeLabelOffset
  volume += '\0';               // empty label
  const std::string ansi = toUtf8(target) + '\0';
  const std::string suffix(1, '\0');
  const std::string unicode = toUtf16le(target) + std::string(2, '\0');
  const std::string suffixUnicode(2, '\0');

  // Each part starts where the one before it ends, so these sums must follow the order in which
  // the parts are appended below. For "C:\a" the volume is at 36, the narrow path at 53, its
  // suffix at 58, the Unicode path at 59, its suffix at 69, and the total is 71.
  const uint32_t volumeAt = kInfoHeader;
  const uint32_t baseAt = volumeAt + static_cast<uint32_t>(volume.size());
  const uint32_t suffixAt = baseAt + static_cast<uint32_t>(ansi.size());
  const uint32_t unicodeAt = suffixAt + static_cast<uint32_t>(suffix.size());
  const uint32_t suffixUnicodeAt = unicodeAt + static_cast<uint32_t>(unicode.size());
  const uint32_t total = suffixUnicodeAt + static_cast<uint32_t>(suffixUnicode.size());

  std::string out;
  putU32(out, total);
  putU32(out, kInfoHeader);
  putU32(out, kVolumeIdAndLocalBasePath);
  putU32(out, volumeAt);
  putU32(out, baseAt);
  putU32(out, 0);  // CommonNetworkRelativeLinkOffset
  putU32(out, suffixAt);
  putU32(out, unicodeAt);
  putU32(out, suffixUnicodeAt);
  out += volume + ansi + suffix + unicode + suffixUnicode;
  return out;
}

// ---- reading ----

// A bounds-checked view of little-endian data.
class Bytes {
 public:
  // The view does not own its data, and slices share it, so the bytes given to the decoder must
  // outlive them all.
  explicit Bytes(std::string_view data) : data_(data) {}
  size_t size() const { return data_.size(); }
  // Subtracting instead of adding keeps a huge length read from the file from wrapping round and
  // seeming to fit.
  bool fits(size_t at, size_t len) const { return at <= data_.size() && len <= data_.size() - at; }
  std::optional<uint16_t> u16(size_t at) const {
    if (!fits(at, 2)) return std::nullopt;
    return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
  }
  std::optional<uint32_t> u32(size_t at) const {
    if (!fits(at, 4)) return std::nullopt;
    // The top byte is widened to unsigned before the shift, as shifting it as an int could reach
    // the sign bit.
    return static_cast<uint32_t>(byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16)) |
           (static_cast<uint32_t>(byte(at + 3)) << 24);
  }
  std::optional<Bytes> slice(size_t at, size_t len) const {
    if (!fits(at, len)) return std::nullopt;
    return Bytes(data_.substr(at, len));
  }
  // A narrow text ending in a null inside the view.
  std::optional<std::string_view> cstring(size_t at) const {
    if (at >= data_.size()) return std::nullopt;
    const size_t end = data_.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    return data_.substr(at, end - at);
  }
  // A UTF-16 text ending in a null unit inside the view.
  std::optional<std::wstring> wstring(size_t at) const {
    // Steps by whole units from the start, so two zero bytes that belong to neighbouring units do
    // not end the text: 41 00 00 01 00 00 is two characters and the null.
    for (size_t i = at; fits(i, 2); i += 2)
      if (byte(i) == 0 && byte(i + 1) == 0) return fromUtf16le(data_.substr(at, i - at));
    return std::nullopt;
  }
  bool equals(size_t at, const std::array<uint8_t, 16>& bytes) const {
    if (!fits(at, bytes.size())) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (byte(at + i) != bytes[i]) return false;
    return true;
  }
  // Unchecked: callers must know that the offset lies inside the view. The cast keeps bytes from
  // 0x80 up from turning negative.
  uint8_t byte(size_t at) const { return static_cast<uint8_t>(data_[at]); }
  std::string_view raw() const { return data_; }

 private:
  std::string_view data_;
};

// Narrow text of a link is in the ANSI code page of the machine that wrote it.
std::wstring decodeNarrow(std::string_view text, unsigned codePage) { return fromCodePage(text, codePage); }

// An empty reason means nothing was malformed. Run relies on this to tell a damaged ID list from a
// sound one that names no file.
struct Failure {
  std::wstring reason;
};

std::wstring joinComponent(const std::wstring& path, const std::wstring& name) {
  // A drive item such as "C:\" already ends in a separator, so adding "Tools" gives "C:\Tools"
  // without doubling it.
  if (path.empty() || path.back() == L'\\') return path + name;
  return path + L'\\' + name;
}

// LinkInfo's local path in both its forms: Windows writes the narrow one in
// its ANSI code page (characters it cannot hold become "?") and adds the
// Unicode one only when that code page cannot hold the path; Wine writes
// only the narrow one.
struct LinkInfoPaths {
  std::optional<std::wstring> unicode;
  std::optional<std::wstring> narrow;
};

// Three outcomes: nullopt with a reason for damaged data, empty paths for a link without a local
// path, or one or both forms of the path. Each form is a base joined with a suffix, for example
// "C:\" and "Tools\a.exe".
std::optional<LinkInfoPaths> linkInfoTarget(const Bytes& info, unsigned codePage, Failure& fail) {
  auto headerSize = info.u32(4);
  auto flags = info.u32(8);
  auto baseAt = info.u32(16);
  auto suffixAt = info.u32(24);
  // 0x1C is the size of the header without the Unicode offsets, seven 32-bit fields.
  if (!headerSize || !flags || !baseAt || !suffixAt || *headerSize < 0x1C || *headerSize > info.size()) {
    fail.reason = L"the LinkInfo header is malformed";
    return std::nullopt;
  }
  LinkInfoPaths paths;
  if (!(*flags & kVolumeIdAndLocalBasePath)) return paths;  // a network link: no local path
  // A header of 0x24 bytes or more that fits the view covers both Unicode offsets, so reading them
  // at 28 and 32 cannot fail.
  const bool unicode = *headerSize >= 0x24;
  const uint32_t baseUnicodeAt = unicode ? *info.u32(28) : 0;
  const uint32_t suffixUnicodeAt = unicode ? *info.u32(32) : 0;
  // Both helpers below record a text without an end here, so one test after the joins covers every
  // part. An offset of zero means the part is absent, not damaged.
  bool outside = false;
  auto wide = [&](uint32_t at) -> std::wstring {
    if (!at) return {};
    auto text = info.wstring(at);
    outside |= !text;
    return text.value_or(L"");
  };
  auto narrow = [&](uint32_t at) -> std::wstring {
    if (!at) return {};
    auto text = info.cstring(at);
    outside |= !text;
    return text ? decodeNarrow(*text, codePage) : std::wstring();
  };
  // A Unicode base may come without a Unicode suffix; the narrow suffix then completes it.
  if (baseUnicodeAt) paths.unicode = wide(baseUnicodeAt) + (suffixUnicodeAt ? wide(suffixUnicodeAt) : narrow(*suffixAt));
  if (*baseAt) paths.narrow = narrow(*baseAt) + narrow(*suffixAt);
  if (outside) {
    fail.reason = L"a LinkInfo path runs outside the LinkInfo";
    return std::nullopt;
  }
  return paths;
}

// The long name of a file entry item from its extension block, whose offset
// the item's last two bytes hold. Windows marks the block with its signature
// and version; Wine's block has neither (zeros there), runs to the item's
// end and holds the name where Windows XP's does.
std::optional<std::wstring> extensionLongName(const Bytes& item) {
  // nullopt here is not an error: fileEntryName then falls back to the primary name. So an offset
  // that points to no usable block costs only the long name.
  if (item.size() < 2) return std::nullopt;
  auto at = item.u16(item.size() - 2);
  if (!at) return std::nullopt;
  auto size = item.u16(*at);
  auto version = item.u16(*at + 2);
  auto signature = item.u32(*at + 4);
  if (!size || !version || !signature) return std::nullopt;
  // Without a signature to go by, the block must end exactly where the item does, which keeps
  // other items with zeros there from being taken for Wine's.
  const bool wine = *version == 0 && *signature == 0 && *at + *size == item.size();
  if (*signature != kFileEntryExtension && !wine) return std::nullopt;
  auto block = item.slice(*at, *size);
  if (!block) return std::nullopt;
  // The fixed fields before the name grew with the version, so its place in the block does too.
  // Versions below 3 are not read.
  size_t nameAt = 0;
  if (wine) nameAt = 20;
  else if (*version >= 9) nameAt = 46;
  else if (*version == 8) nameAt = 42;
  else if (*version == 7) nameAt = 38;
  else if (*version >= 3) nameAt = 20;
  else return std::nullopt;
  auto name = block->wstring(nameAt);
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// A file entry item: type, an unknown byte, size, date and time, attributes,
// then the primary name (UTF-16 when the type has bit 0x04).
std::optional<std::wstring> fileEntryName(const Bytes& item, unsigned codePage) {
  constexpr size_t kNameAt = 14;  // within the item, after its two size bytes
  // Asked first because the primary name may be a short one such as "PROGRA~1".
  if (auto longName = extensionLongName(item)) return longName;
  // Needs an item of at least three bytes, which idListTarget has checked before the call.
  const bool unicode = item.byte(2) & 0x04;
  if (unicode) return item.wstring(kNameAt);
  auto narrow = item.cstring(kNameAt);
  if (!narrow) return std::nullopt;
  return decodeNarrow(*narrow, codePage);
}

// The path an ID list names; nullopt when it names no file system path.
std::optional<std::wstring> idListTarget(const Bytes& list, unsigned codePage, Failure& fail) {
  // The path grows item by item: My Computer adds nothing, a drive item starts it with "C:\", and
  // file entries append "Tools" and then "a.exe". A null result with no reason set means the list
  // is well formed but leads to something other than a file.
  std::optional<std::wstring> path;
  bool understood = true;
  size_t at = 0;
  while (true) {
    auto size = list.u16(at);
    if (!size) {
      fail.reason = L"the ID list has no terminal item";
      return std::nullopt;
    }
    if (*size == 0) break;
    auto item = list.slice(at, *size);
    // A size counts its own two bytes, so an item below three has no type byte. Refusing it also
    // means that each round moves forward.
    if (*size < 3 || !item) {
      fail.reason = L"an ID list item runs outside the ID list";
      return std::nullopt;
    }
    at += *size;
    // After an item it cannot interpret, the loop goes on only to check the sizes, so damage
    // further along is still reported.
    if (!understood) continue;
    const uint8_t type = item->byte(2);
    if (type == 0x1F && !path) {
      understood = item->equals(4, kMyComputerClsid);
    } else if ((type & 0x70) == 0x20 && !path) {
      auto drive = item->cstring(3);
      understood = drive.has_value();
      if (drive) path = decodeNarrow(*drive, codePage);
    } else if ((type & 0x70) == 0x30 && path) {
      auto name = fileEntryName(*item, codePage);
      understood = name.has_value();
      if (name) path = joinComponent(*path, *name);
    } else {
      understood = false;
    }
  }
  if (!understood || !path) return std::nullopt;
  return path;
}

std::optional<std::wstring> environmentTarget(const Bytes& block, unsigned codePage) {
  constexpr size_t kAnsiAt = 8;
  constexpr size_t kUnicodeAt = 268;
  constexpr size_t kBlockSize = 0x314;
  // 0x314 is 788: 8 bytes of size and signature, 260 of narrow text and 520 of Unicode text. With
  // that many present, neither slice below can fail.
  if (block.size() < kBlockSize) return std::nullopt;
  auto unicode = block.slice(kUnicodeAt, 520)->wstring(0);
  if (unicode && !unicode->empty()) return ExpandEnvironmentStrings(*unicode);
  auto ansi = block.slice(kAnsiAt, 260)->cstring(0);
  if (ansi && !ansi->empty()) return ExpandEnvironmentStrings(decodeNarrow(*ansi, codePage));
  return std::nullopt;
}

// Joins a Windows folder and a relative path, folding "." and "..".
std::wstring resolveRelative(std::wstring_view folder, std::wstring_view relative) {
  // "C:\Users\A\Desktop" with "..\..\Public\a.exe" drops Desktop and A, then adds the rest:
  // "C:\Users\Public\a.exe". A ".." with nothing left to drop is ignored.
  std::vector<std::wstring> parts;
  std::wstring prefix;
  auto push = [&](std::wstring_view text, bool isFolder) {
    std::wstring cur;
    // The extra round at text.size() handles the last component, which has no separator after it.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != L'\\' && text[i] != L'/') {
        cur += text[i];
        continue;
      }
      // Only the folder can supply the drive, and only as its first component.
      if (isFolder && prefix.empty() && parts.empty() && cur.size() == 2 && cur[1] == L':') prefix = cur;
      else if (cur == L"..") { if (!parts.empty()) parts.pop_back(); }
      else if (!cur.empty() && cur != L".") parts.push_back(cur);
      cur.clear();
    }
  };
  push(folder, true);
  push(relative, false);
  std::wstring out = prefix;
  for (const auto& p : parts) out += L'\\' + p;
  return out;
}

// Decodes one link. It keeps views of the bytes and the folder, so both must live until Run
// returns. The helpers share the flags that Run reads from the header, so Run has to set them
// before any string is read.
class Decoder {
 public:
  Decoder(std::string_view bytes, std::wstring_view linkFolder, unsigned codePage)
      : data_(bytes), folder_(linkFolder), codePage_(codePage) {}

  std::optional<ShellLink> Run(Failure& fail) {
    if (data_.size() < kHeaderSize || data_.u32(0) != kHeaderSize || !data_.equals(4, kLinkClsid)) {
      fail.reason = L"not a shell link";
      return std::nullopt;
    }
    // The flags follow the 4-byte size and the 16-byte class ID; the length test above covers
    // them.
    flags_ = *data_.u32(0x14);
    size_t at = kHeaderSize;
    // The candidates are kept apart because the order in the file is not the order of preference.
    // When none of them gives a path the link still decodes, with an empty target.
    std::optional<std::wstring> fromIdList, fromEnvironment;
    LinkInfoPaths fromInfo;
    if (flags_ & kHasLinkTargetIdList) {
      auto size = data_.u16(at);
      // This size leaves out its own two bytes, hence the skip here and the 2 added when moving
      // on. The LinkInfo size below includes its own field.
      auto list = size ? data_.slice(at + 2, *size) : std::nullopt;
      if (!list) return failed(fail, L"the ID list runs past the end of the file");
      fromIdList = idListTarget(*list, codePage_, fail);
      if (!fail.reason.empty()) return std::nullopt;
      at += 2 + *size;
    }
    if (flags_ & kHasLinkInfo) {
      auto size = data_.u32(at);
      auto info = size ? data_.slice(at, *size) : std::nullopt;
      if (!info) return failed(fail, L"the LinkInfo runs past the end of the file");
      auto paths = linkInfoTarget(*info, codePage_, fail);
      if (!paths) return std::nullopt;
      // The paths are dropped only after parsing, so a damaged LinkInfo fails the link even when
      // the flag says not to use it.
      if (!(flags_ & kForceNoLinkInfo)) fromInfo = *paths;
      at += *size;
    }
    ShellLink link;
    // This is the order of the strings in the file. Each one starts where the last ended, so the
    // pairs must not be reordered.
    for (auto [flag, field] : {std::pair{kHasName, &link.description}, {kHasRelativePath, &link.relativePath},
                               {kHasWorkingDir, &link.workingFolder}, {kHasArguments, &link.arguments},
                               {kHasIconLocation, &link.iconLocation}}) {
      if (!(flags_ & flag)) continue;
      auto text = stringData(at);
      if (!text) return failed(fail, L"a string runs past the end of the file");
      *field = *text;
    }
    if (!extraData(at, fromEnvironment)) return failed(fail, L"an extra data block runs past the end of the file");
    // Unicode texts before narrow ones: a narrow path has lost what its
    // code page cannot hold.
    if (fromInfo.unicode) link.target = *fromInfo.unicode;
    else if (fromIdList) link.target = *fromIdList;
    else if (fromInfo.narrow) link.target = *fromInfo.narrow;
    else if (fromEnvironment) link.target = *fromEnvironment;
    else if (!link.relativePath.empty() && !folder_.empty()) link.target = resolveRelative(folder_, link.relativePath);
    return link;
  }

 private:
  static std::optional<ShellLink> failed(Failure& fail, const wchar_t* reason) {
    fail.reason = reason;
    return std::nullopt;
  }

  std::optional<std::wstring> stringData(size_t& at) {
    auto count = data_.u16(at);
    if (!count) return std::nullopt;
    const bool unicode = flags_ & kIsUnicode;
    // The count is in units: two Unicode characters take 4 bytes, and with the count itself the
    // position moves on by 6.
    const size_t bytes = unicode ? *count * 2u : *count;
    auto text = data_.slice(at + 2, bytes);
    if (!text) return std::nullopt;
    at += 2 + bytes;
    std::wstring decoded = unicode ? fromUtf16le(text->raw()) : decodeNarrow(text->raw(), codePage_);
    // Windows reads the text as far as its first null, whatever the count.
    decoded.resize(std::min(decoded.size(), decoded.find(L'\0')));
    return decoded;
  }

  // Walks the extra data blocks up to the terminal block (or the end).
  bool extraData(size_t at, std::optional<std::wstring>& environment) {
    while (at < data_.size()) {
      auto size = data_.u32(at);
      if (!size) return false;
      // A size below 4 marks the end of the list. Larger ones always advance the position, so the
      // walk finishes.
      if (*size < 4) return true;
      auto block = data_.slice(at, *size);
      auto signature = data_.u32(at + 4);
      if (!block || !signature) return false;
      // If there are several environment blocks, the last one decides, even when it holds no text.
      if (*signature == kEnvironmentBlock) environment = environmentTarget(*block, codePage_);
      at += *size;
    }
    return true;
  }

  Bytes data_;
  std::wstring_view folder_;
  unsigned codePage_;
  uint32_t flags_ = 0;
};

std::wstring folderOf(std::wstring_view path) {
  const size_t sep = path.find_last_of(L"\\/");
  // "C:\a.lnk" gives "C:", which resolveRelative takes as the drive. A bare file name gives an
  // empty folder, and Run then leaves the relative path unresolved.
  return sep == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, sep));
}

}  // namespace

std::optional<std::string> EncodeShellLink(const ShellLink& link) {
  // Checked first because linkInfo cannot fail and would store a null inside the path.
  if (!isAbsoluteWindowsPath(link.target) || link.target.find(L'\0') != std::wstring::npos) return std::nullopt;
  // No ID list is written, so the target is carried by the LinkInfo alone.
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.relativePath.empty()) flags |= kHasRelativePath;
  if (!link.workingFolder.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  std::string out;
  putU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
  putU32(out, flags);
  putU32(out, 0);                    // FileAttributes
  out.append(24, '\0');              // creation, access and write times
  putU32(out, 0);                    // FileSize
  putU32(out, 0);                    // IconIndex
  putU32(out, kShowNormal);          // ShowCommand
  out.append(2 + 2 + 4 + 4, '\0');   // HotKey and the reserved fields
  out += linkInfo(link.target);
  // Must keep the same order as the decoder's loop, and skip the same empty strings that left
  // their flags unset above.
  for (const std::wstring* text : {&link.description, &link.relativePath, &link.workingFolder, &link.arguments,
                                   &link.iconLocation})
    if (!text->empty() && !putStringData(out, *text)) return std::nullopt;
  putU32(out, 0);  // terminal extra data block
  return out;
}

unsigned AnsiCodePage() {
  const auto value = Root().registry().QueryValue(HiveId::LocalMachine, L"System\\CurrentControlSet\\Control\\Nls\\CodePage",
                                                  L"ACP", RegView::Native);
  const auto text = value ? value->asString() : std::nullopt;
  // At most five digits, so std::stoul cannot overflow or throw: "1252" gives 1252. A missing,
  // empty, longer or non-numeric value falls back to the Western code page.
  if (!text || text->empty() || text->size() > 5 || text->find_first_not_of(L"0123456789") != std::wstring::npos)
    return kWesternCodePage;
  return static_cast<unsigned>(std::stoul(*text));
}

std::optional<ShellLink> DecodeShellLink(std::string_view bytes, std::wstring_view linkFolder, std::wstring* error,
                                         unsigned codePage) {
  Failure fail;
  auto link = Decoder(bytes, linkFolder, codePage).Run(fail);
  // The error text is set only on failure, and callers may pass null for it.
  if (!link && error) *error = fail.reason;
  return link;
}

bool WriteShellLink(std::wstring_view linkPath, const ShellLink& link) {
  auto bytes = EncodeShellLink(link);
  // The link is encoded in full before the file is touched, so one that cannot be encoded leaves
  // an existing file as it was.
  return bytes && WriteFileAtomic(linkPath, *bytes);
}

std::optional<ShellLink> ReadShellLink(std::wstring_view linkPath, std::wstring* error) {
  // The size is looked at first so that an oversized file gets its own message. When no
  // information is available, the read below decides.
  if (auto info = GetFileInfo(linkPath); info && info->size > kMaxLinkFile) {
    if (error) *error = std::wstring(linkPath) + L" is too large for a shell link";
    return std::nullopt;
  }
  // The bound holds for what is read too: a device reports no size.
  auto bytes = ReadWholeFile(linkPath, kMaxLinkFile);
  if (!bytes) {
    if (error) *error = L"cannot read " + std::wstring(linkPath) + L" as a shell link file";
    return std::nullopt;
  }
  return DecodeShellLink(*bytes, folderOf(linkPath), error, AnsiCodePage());
}

}  // namespace plat
