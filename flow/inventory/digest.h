// MD5 (RFC 1321) and SHA-256/SHA-224 (FIPS 180-2) digests of bytes and of
// whole files, with their text form: each byte as two lower-case hexadecimal
// digits, in order. The arithmetic is OpenSSL's (EVP interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"

struct evp_md_ctx_st;

namespace digest_detail {
struct ContextDeleter {
  void operator()(evp_md_ctx_st* ctx) const;
};
using ContextPtr = std::unique_ptr<evp_md_ctx_st, ContextDeleter>;
}  // namespace digest_detail

inline constexpr size_t kMd5Size = 16;
inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kSha224Size = 28;
// The files are read in blocks of this size.
inline constexpr size_t kDigestBlockSize = 16384;

// Thrown when the crypto library refuses a digest (for instance MD5 disabled
// by its configuration); never for the data itself.
class digest_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Md5Context {
  digest_detail::ContextPtr ctx;
};

struct Sha2Context {
  digest_detail::ContextPtr ctx;
  int variant = 0;  // 0 SHA-256, non-zero SHA-224
};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* bytes, size_t length);
// Writes the 16-byte digest; the context must be initialised again for reuse.
void Md5Final(Md5Context& context, uint8_t digest[kMd5Size]);

void Sha2Init(Sha2Context& context, int variant);
void Sha2Update(Sha2Context& context, const void* bytes, size_t length);
// Writes 32 bytes (SHA-256) or 28 bytes (SHA-224).
void Sha2Final(Sha2Context& context, uint8_t* digest);

// The text form of a digest: two lower-case hexadecimal digits a byte.
std::string DigestText(const uint8_t* digest, size_t length);

// Digest texts of bytes held in memory.
std::string Md5Text(std::string_view bytes);
std::string Sha256Text(std::string_view bytes);

// The digest texts of one file's content.
struct FileDigests {
  std::string md5;
  std::string sha256;  // empty when not asked for
};

// Reads the file once in blocks of kDigestBlockSize and feeds every block to
// each digest asked for. nullopt when the file cannot be opened, a read
// fails part way (a partial digest is never passed off as the file's) or the
// crypto library refuses a digest (logged).
std::optional<FileDigests> DigestFile(std::wstring_view path, bool withSha256);
// The same for a file already open, read from its start.
std::optional<FileDigests> DigestFile(const plat::FileReader& file, bool withSha256);

// The MD5 text of a file; empty when the file cannot be read.
std::string FileMd5Text(std::wstring_view path);
