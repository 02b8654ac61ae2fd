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
// carries the MD5 of its own bytes: a store of another version, a damaged
// one, or one that does not belong to the watchlist.db on disk is ignored,
// and the files are read as before.
//
// Layout (little-endian): "QIDS", u32 version, the list file's identity
// (5 x 64 bits), u32 count, then per entry a u32 byte count and the path in
// UTF-8, the 32-character MD5 text and the identity; then 16 bytes, the MD5
// of everything before them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr uint32_t kVersion = 1;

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

// Whether `utf8` is the UTF-8 form of `path` (as the store writes it).
bool SamePath(std::wstring_view path, std::string_view utf8);

}  // namespace identity_store
