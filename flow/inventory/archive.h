// The little-endian archive of the library's data files (watchlist.db,
// productlist.db): one object either stores values into a byte buffer or
// loads them back from one, so that a record's field list is written once
// and serves both directions.
//
// Encodings: a byte flag is one byte (1 or 0 written, any non-zero byte reads
// as true); integers are fixed-width little-endian; a text is a u32 byte count
// followed by its narrow (UTF-8) bytes without terminator. By default texts are stored
// with at most kMaxStoredText bytes (cut at a character boundary), and a
// stored length above kMaxLoadedText is refused, so a record always stays
// readable field by field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// An archive that cannot be read on: the data ended inside a field, or a
// field holds an impossible value.
class archive_error : public std::runtime_error {
 public:
  enum Cause { endOfFile, badFormat };
  archive_error(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

class Archive {
 public:
  static constexpr uint32_t kMaxStoredText = 1023;
  static constexpr uint32_t kMaxLoadedText = 1024;

  // A storing archive with an empty buffer.
  Archive() = default;
  // A loading archive over `data`.
  explicit Archive(std::string data) : loading_(true), data_(std::move(data)) {}

  // Sets this archive's bound on texts, in place of the two defaults: a
  // stored text is cut at `limit` bytes and a longer loaded one is refused.
  Archive& WithTextLimit(uint32_t limit) {
    storeLimit_ = loadLimit_ = limit;
    return *this;
  }

  bool IsStoring() const { return !loading_; }
  bool IsLoading() const { return loading_; }

  // Each of these writes the value when storing and reads it when loading.
  void Byte(uint8_t& value);
  void Flag(bool& value);
  void U32(uint32_t& value) {
    if (!loading_) return StoreU32(value);
    const auto* b = reinterpret_cast<const unsigned char*>(Take(4).data());
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void I32(int32_t& value);
  // A text field. Loading a length of 0 leaves the value unchanged; loaded
  // bytes are taken up to the first zero byte. True when the text is or may
  // be cut: storing, it was longer than the bound; loading, its length is
  // one that a cut text has (a whole text of that length cannot be told
  // from a cut one).
  bool Text(std::string& value);
  // A wide text field, held as UTF-8 in the archive.
  bool Text(std::wstring& value);
  // A text field held by the caller as bytes. Storing: writes it, true
  // when it was cut. Loading: the field, as a view of its bytes in this
  // archive's buffer (valid while the archive lives). Inline: a record is
  // mostly texts.
  bool StoreText(std::string_view text);
  struct LoadedText {
    std::string_view bytes;  // up to the first zero byte
    bool given = false;      // false for a length of 0, unless empty texts clear
    bool mayBeCut = false;   // its length is one that a cut text has
  };
  LoadedText LoadText() {
    const std::string_view field = TextField();
    // A cut ends at most three bytes before the bound (the longest UTF-8
    // character is four bytes).
    constexpr uint32_t kLongestCharacter = 4;
    if (field.empty()) return {field, emptyTextClears_, false};
    return {field.substr(0, field.find('\0')), true, field.size() + kLongestCharacter > storeLimit_};
  }
  // Exactly `length` raw bytes.
  void Bytes(char* bytes, size_t length);
  // Loading: passes over a text field, checked as Text checks it.
  void SkipText() { TextField(); }

  // Loading into an object that is read again and again: a text of length 0
  // empties the field instead of leaving it as it was.
  void SetEmptyTextClears(bool clears) { emptyTextClears_ = clears; }
  // Loading: where the next field starts, and a return to such a place.
  size_t Position() const { return position_; }
  void Rewind(size_t position) { position_ = std::min(position, data_.size()); }

  // Storing: the bytes written so far.
  const std::string& data() const { return data_; }
  // Loading: the bytes not read yet.
  size_t Remaining() const { return data_.size() - position_; }
  // Loading: true when every byte has been read.
  bool AtEnd() const { return position_ == data_.size(); }

 private:
  void Put(const void* bytes, size_t length);
  void Get(void* bytes, size_t length);
  // Loading: the next `length` bytes, in place; throws at the end of the data.
  std::string_view Take(size_t length) {
    if (length > data_.size() - position_) ThrowEndOfFile();
    const std::string_view taken(data_.data() + position_, length);
    position_ += length;
    return taken;
  }
  [[noreturn]] static void ThrowEndOfFile();
  [[noreturn]] static void ThrowTooLong(uint32_t length);
  void StoreU32(uint32_t value);
  // Loading: a text field's bytes as stored; a length above the bound is
  // refused.
  std::string_view TextField() {
    uint32_t length = 0;
    U32(length);
    if (length > loadLimit_) ThrowTooLong(length);
    return Take(length);
  }

  bool loading_ = false;
  bool emptyTextClears_ = false;
  uint32_t storeLimit_ = kMaxStoredText;
  uint32_t loadLimit_ = kMaxLoadedText;
  std::string data_;
  size_t position_ = 0;
};

// The longest prefix of `text` of at most `limit` bytes that ends at a UTF-8
// character boundary: at least limit - 3 bytes when the text is longer.
std::string_view CutAtCharacter(std::string_view text, size_t limit);
