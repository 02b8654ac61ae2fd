/*
 * Computes MD5 and SHA-2 digests through OpenSSL and turns them into text. Both families share
 * start, feed and finish, which must run in that order and throw digest_error on a refusal. The
 * in-memory helpers let that exception through, while DigestFile logs it and returns nullopt.
 */
#include "inventory/digest.h"

#include <openssl/evp.h>

#include "base/log.h"
#include "platform/files.h"

namespace digest_detail {
void ContextDeleter::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }
}  // namespace digest_detail

namespace {

void start(digest_detail::ContextPtr& ctx, const EVP_MD* md, const char* name) {
  // A context already there is reused, as EVP_DigestInit_ex sets it up afresh.
  if (!ctx) ctx.reset(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    throw digest_error(std::string("cannot start the ") + name + " digest");
  }
}

void feed(const digest_detail::ContextPtr& ctx, const void* bytes, size_t length) {
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes, length) != 1) {
    throw digest_error("digest update on a context that was not started");
  }
}

void finish(const digest_detail::ContextPtr& ctx, uint8_t* digest) {
  unsigned int written = 0;
  // OpenSSL writes the full digest without knowing the buffer's size, so the caller must provide
  // 16, 28 or 32 bytes to suit the algorithm.
  if (!ctx || EVP_DigestFinal_ex(ctx.get(), digest, &written) != 1) {
    throw digest_error("digest final on a context that was not started");
  }
}

}  // namespace

void Md5Init(Md5Context& context) { start(context.ctx, EVP_md5(), "MD5"); }

void Md5Update(Md5Context& context, const void* bytes, size_t length) {
  feed(context.ctx, bytes, length);
}

void Md5Final(Md5Context& context, uint8_t digest[kMd5Size]) { finish(context.ctx, digest); }

void Sha2Init(Sha2Context& context, int variant) {
  context.variant = variant;
  start(context.ctx, variant ? EVP_sha224() : EVP_sha256(), variant ? "SHA-224" : "SHA-256");
}

void Sha2Update(Sha2Context& context, const void* bytes, size_t length) {
  feed(context.ctx, bytes, length);
}

void Sha2Final(Sha2Context& context, uint8_t* digest) { finish(context.ctx, digest); }

std::string DigestText(const uint8_t* digest, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // High half first: the byte 0x3a becomes "3" and then "a", so 16 bytes give 32 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

std::string Md5Text(std::string_view bytes) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, bytes.data(), bytes.size());
  uint8_t digest[kMd5Size];
  Md5Final(context, digest);
  return DigestText(digest, kMd5Size);
}

std::string Sha256Text(std::string_view bytes) {
  Sha2Context context;
  Sha2Init(context, 0);
  Sha2Update(context, bytes.data(), bytes.size());
  uint8_t digest[kSha256Size];
  Sha2Final(context, digest);
  return DigestText(digest, kSha256Size);
}

namespace {

std::optional<FileDigests> DigestReadable(const plat::FileReader& file, bool withSha256) {
  Md5Context md5;
  Sha2Context sha;
  Md5Init(md5);
  if (withSha256) Sha2Init(sha, 0);
  // The offset moves by what was really read, so a short block leaves no gap. With full blocks, a
  // file of 20000 bytes gives 16384, then 3616, then an empty block that ends the loop.
  for (uint64_t offset = 0;;) {
    auto block = file.ReadAt(offset, kDigestBlockSize);
    if (!block) return std::nullopt;
    if (block->empty()) break;
    Md5Update(md5, block->data(), block->size());
    if (withSha256) Sha2Update(sha, block->data(), block->size());
    offset += block->size();
  }
  FileDigests result;
  // Sized for the larger digest and used for both: the MD5 text must be made before SHA-256
  // overwrites the bytes.
  uint8_t digest[kSha256Size];
  Md5Final(md5, digest);
  result.md5 = DigestText(digest, kMd5Size);
  if (withSha256) {
    Sha2Final(sha, digest);
    result.sha256 = DigestText(digest, kSha256Size);
  }
  return result;
}

}  // namespace

std::optional<FileDigests> DigestFile(std::wstring_view path, bool withSha256) {
  auto file = plat::FileReader::Open(path);
  if (!file) return std::nullopt;
  return DigestFile(*file, withSha256);
}

std::optional<FileDigests> DigestFile(const plat::FileReader& file, bool withSha256) {
  try {
    return DigestReadable(file, withSha256);
  } catch (const digest_error& e) {
    ReportLog(L"DigestFile: no digest: ", &e);
    return std::nullopt;
  }
}

// An empty file still has an MD5 text of 32 digits, so an empty result means failure and not an
// empty file.
std::string FileMd5Text(std::wstring_view path) {
  auto digests = DigestFile(path, false);
  return digests ? digests->md5 : std::string();
}
