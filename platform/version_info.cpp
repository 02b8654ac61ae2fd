/*
 * Reads the version resource of a PE file into one byte string and answers path queries by walking
 * that string as a tree of nested nodes. No tree is built: a query parses nodes again from offset
 * 0, descending one path part at a time, and a node holds offsets into the string. Each node's end
 * is cut to its parent's, and value and child offsets are cut to the node's end, so the later
 * subtractions cannot wrap.
 */
#include "platform/version_info.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/files.h"
#include "platform/pe_resources.h"
#include "platform/text.h"

namespace {

// Rounds up to a multiple of 4, counted from the start of the block: 38 becomes 40, 40 stays.
size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

constexpr size_t kMaxVersionInfo = 0xFFFF;  // a node length is 16 bits

std::string ReadVersionResource(const PeResources& resources) {
  return resources.Read(resources.Names(kRtVersion).front(), kMaxVersionInfo);
}

}  // namespace

VersionInfoRead ReadVersionInfo(std::wstring_view path) {
  auto file = plat::FileReader::Open(path);
  if (!file) return {kErrorFileNotFound, std::nullopt};
  return ReadVersionInfo(*file);
}

VersionInfoRead ReadVersionInfo(const plat::FileReader& file) {
  try {
    // Error 0 is paired with a block only here; a PeFailure thrown while parsing or reading
    // becomes its code with no block.
    return {0, VersionInfoBlock(ReadVersionResource(PeResources(file)))};
  } catch (const PeFailure& failure) {
    return {failure.code, std::nullopt};
  }
}

uint16_t VersionInfoBlock::Word(size_t offset) const { return PeWord(bytes_, offset); }

// A node: wLength, wValueLength, wType, a zero-terminated UTF-16 key, padding
// to 32 bits, the value, padding to 32 bits, the children.
std::optional<VersionInfoBlock::Node> VersionInfoBlock::ParseNode(size_t start, size_t limit) const {
  // `start > limit` must be tested before the subtraction, which would wrap. Padding after a last
  // child can put `start` past the limit, and that ends a walk over siblings.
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
  // A text node counts its value in UTF-16 units, others in bytes: length 5 with type 1 spans 10
  // bytes.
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
  // A parsed node spans at least 6 bytes, so each step moves forward and the loop ends.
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
    // Empty parts keep the current node, so "\" stays at the root and a doubled or trailing
    // backslash changes nothing.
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
  // The view points into `bytes_` and must not outlive this block.
  return std::string_view(bytes_).substr(node->valueStart, length);
}

std::optional<std::wstring> VersionInfoBlock::QueryText(std::wstring_view subBlock) const {
  auto node = Find(subBlock);
  if (!node || node->valueLength == 0) return std::nullopt;
  // The declared length is not used as a bound here, only the terminator and the node's end.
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
    // Stopping at INT_MAX + 1 keeps long digit runs from overflowing, yet still tells 2147483647
    // from 2147483648, which is INT_MIN when negative and INT_MAX otherwise.
    value = std::min<long long>(value * 10 + (text[i] - L'0'), 1LL + INT_MAX);
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
