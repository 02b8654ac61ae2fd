/*
 * Moves fields between the caller's values and the byte buffer, in the direction loading_ selects.
 * Storing appends through Put; loading goes through Take, which checks the remaining length before
 * it advances, so a field cut short throws and leaves its target untouched.
 */
#include "inventory/archive.h"

#include <cstring>

#include "platform/text.h"

std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than limit here, so text[end] is valid. For abé (four bytes) and a limit of
  // 3, byte 3 is a continuation byte and the cut moves back to 2, giving ab.
  size_t end = limit;
  // Back up over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void Archive::Put(const void* bytes, size_t length) {
  data_.append(static_cast<const char*>(bytes), length);
}

void Archive::ThrowEndOfFile() { throw archive_error(archive_error::endOfFile, "archive ends inside a field"); }

void Archive::ThrowTooLong(uint32_t length) {
  throw archive_error(archive_error::badFormat, "archive text of " + std::to_string(length) + " bytes is too long");
}

void Archive::Get(void* bytes, size_t length) { std::memcpy(bytes, Take(length).data(), length); }

void Archive::Byte(uint8_t& value) {
  if (loading_) {
    Get(&value, 1);
  } else {
    Put(&value, 1);
  }
}

void Archive::Flag(bool& value) {
  uint8_t byte = value ? 1 : 0;
  Byte(byte);
  value = byte != 0;
}

void Archive::StoreU32(uint32_t value) {
  uint8_t b[4];
  // Shifting fixes the byte order on any machine: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  Put(b, 4);
}

void Archive::I32(int32_t& value) {
  uint32_t raw = static_cast<uint32_t>(value);
  U32(raw);
  value = static_cast<int32_t>(raw);
}

bool Archive::StoreText(std::string_view text) {
  // For a storing archive only, as U32 would read on a loading one. The length written is that of
  // the cut text, so it matches the bytes that follow.
  const std::string_view stored = CutAtCharacter(text, storeLimit_);
  uint32_t length = static_cast<uint32_t>(stored.size());
  U32(length);
  Put(stored.data(), stored.size());
  return stored.size() < text.size();
}

bool Archive::Text(std::string& value) {
  if (!loading_) return StoreText(value);
  const LoadedText text = LoadText();
  if (text.given) value.assign(text.bytes);
  return text.mayBeCut;
}

bool Archive::Text(std::wstring& value) {
  if (!loading_) return StoreText(plat::toUtf8(value));
  const LoadedText text = LoadText();
  if (!text.given) return false;
  // Decoded in place, reusing the value's storage.
  value.clear();
  plat::appendFromUtf8(value, text.bytes);
  return text.mayBeCut;
}

void Archive::Bytes(char* bytes, size_t length) {
  if (loading_) {
    Get(bytes, length);
  } else {
    Put(bytes, length);
  }
}
