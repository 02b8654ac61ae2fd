// The version information of a program file, as Windows' version calls give
// it: the VS_VERSIONINFO resource of a PE image (PE32 or PE32+) and queries
// into its node tree by sub-block path.
//
// Every offset and length read from the file is checked against the file and
// against the enclosing structure, so a truncated or hostile file yields no
// information, or less of it, and never a read outside the data. 16-bit (NE)
// images and MUI redirection are not read: such files have no information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/pe_resources.h"  // the error codes of a failed read

// The VS_VERSIONINFO tree of one file.
class VersionInfoBlock {
 public:
  explicit VersionInfoBlock(std::string bytes) : bytes_(std::move(bytes)) {}

  // True when the node named by `subBlock` exists: "\" is the root,
  // "\StringFileInfo\040904b0" a string table. Keys compare without regard
  // to case, as VerQueryValue compares them.
  bool HasBlock(std::wstring_view subBlock) const;
  // The binary value of the node, cut to the node's own bytes; nullopt when
  // there is no such node.
  std::optional<std::string_view> QueryBinary(std::wstring_view subBlock) const;
  // The text value of the node up to its terminating zero, bounded by the
  // node; nullopt when there is no such node or its value length is 0.
  std::optional<std::wstring> QueryText(std::wstring_view subBlock) const;
  // The key of the first child of the node, when it is terminated inside
  // that child.
  std::optional<std::wstring> FirstChildKey(std::wstring_view subBlock) const;

  const std::string& bytes() const { return bytes_; }

 private:
  struct Node {
    size_t end = 0;  // cut to the enclosing node
    uint16_t valueLength = 0;
    uint16_t type = 0;  // 1 text, 0 binary
    std::wstring key;
    size_t valueStart = 0;
    size_t childrenStart = 0;
  };
  std::optional<Node> ParseNode(size_t start, size_t limit) const;
  std::optional<Node> FirstChild(const Node& parent) const;
  std::optional<Node> FindChild(const Node& parent, std::wstring_view key) const;
  std::optional<Node> Find(std::wstring_view subBlock) const;
  uint16_t Word(size_t offset) const;

  std::string bytes_;
};

// The result of reading a file's version information.
struct VersionInfoRead {
  long error = 0;  // 0 when `block` holds the information
  std::optional<VersionInfoBlock> block;
};

// GetFileVersionInfo: the version resource of the PE file at the Windows
// path: resource type 16, its first name, the language-neutral entry, else
// US English (0x409), else English without sublanguage (0x009), else the
// first language.
VersionInfoRead ReadVersionInfo(std::wstring_view path);
// The same from a file already open (it reads only the headers and the
// resource data).
VersionInfoRead ReadVersionInfo(const plat::FileReader& file);

// The leading integer of a text as the C runtime's wide text-to-int reads it:
// leading white space, an optional sign, decimal digits; saturated at the int
// range; 0 without digits.
int LeadingInteger(std::wstring_view text);
