// The identities of the inventoried files, kept between runs beside
// watchlist.db (whose layout has no room for them) in "watchlist.db.ids", so
// that the first scan after a start confirms an unchanged file by its
// identity instead of reading it whole again.
//
// Each entry says: the file at this path had this identity (device, inode,
// size, modification and change times) when the digest it names was read
// from it. An entry is only ever applied to an element whose stored digest
// is that one, so an entry can never vouch for another content. The store
// also names the identity of the watchlist.db it was written with, and
// carries a check sum of its own bytes: a store of another version, a
// damaged one, or one that does not belong to the watchlist.db on disk is
// ignored, and the files are read as before.
//
// Layout (little-endian): "QIDS", u32 version, the list file's identity
// (5 x 64 bits), u32 count, then per entry a u32 byte count and the path in
// UTF-8, the 32-character MD5 text and the identity; then the u64 check sum
// (FastHash) of everything before it. The check is against damage, not
// against a writer: an entry only ever vouches for the file it names, with
// the content whose digest it names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/hash_index.h"
#include "platform/files.h"

struct KnownIdentity {
  std::string md5;  // the digest text read from the file
  plat::FileIdentity identity;
};

namespace identity_store {

// One entry as the store holds it; the texts lie in the store's bytes.
struct StoredIdentity {
  std::string_view path;  // UTF-8
  std::string_view md5;
  plat::FileIdentity identity;
};

inline constexpr uint32_t kVersion = 2;
inline constexpr size_t kCheckSumSize = 8;

// The store's path beside the list file.
std::wstring PathFor(std::wstring_view listPath);

// The store's bytes for `entries` (path, identity), written with the list
// file whose identity is `listFile`.
std::string Make(const plat::FileIdentity& listFile,
                 const std::vector<std::pair<std::wstring, KnownIdentity>>& entries);

// The entries of the store's bytes, in the order they were written (which
// is the order of the list that wrote them); nullopt when the bytes are not
// a whole store of this version written with the list file whose identity
// is `listFile`.
std::optional<std::vector<StoredIdentity>> Read(std::string_view bytes, const plat::FileIdentity& listFile);

// A store read for a load: each loaded file finds its entry by its path,
// in the exact UTF-8 form the store writes (another case is another path).
class Lookup {
 public:
  // A lookup that finds nothing.
  Lookup() = default;
  // The entries of the store's bytes, when Read accepts them for the list
  // file whose identity is `listFile`; otherwise it finds nothing.
  Lookup(std::string bytes, const plat::FileIdentity& listFile);

  // Read accepted the bytes.
  bool accepted() const { return accepted_; }
  // The first entry whose path is `path`; nullptr when there is none. Not
  // for use by two threads at once.
  const StoredIdentity* Find(std::wstring_view path) const;
  // The folders that hold more than `moreThan` of the entries' paths, each
  // once.
  std::vector<std::wstring> FoldersOfMoreThan(size_t moreThan) const;

 private:
  // The index is made when a file is first not found in order.
  void MakeIndex() const;

  std::unique_ptr<const std::string> bytes_;  // the entries' texts lie here
  std::vector<StoredIdentity> entries_;
  mutable HashIndex<std::string_view, uint32_t> index_;  // path -> its entry
  mutable std::string utf8_;  // Find's path, made here
  mutable size_t next_ = 0;   // the entry after the last one found
  bool accepted_ = false;
};

}  // namespace identity_store
