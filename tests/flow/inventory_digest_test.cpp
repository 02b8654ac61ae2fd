/*
 * Checks MD5, SHA-256 and SHA-224 against published vectors and, for files, against the system's
 * md5sum and sha256sum. The one-shot text functions, the contexts driven by init, update and
 * final, and the file reader are also compared with one another, so a fault in one route shows as
 * a mismatch. The file tests write under a temporary root and give the tools the matching host
 * path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "inventory/digest.h"
#include "support/temp_root.h"

namespace {

struct Vector {
  std::string input;
  const char* md5;
  const char* sha256;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// RFC 1321 appendix A.5 and FIPS 180-2 appendix B.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"a", "0cc175b9c0f1b6a831c399e269772661",
     "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
     "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "8215ef0796a20bcaaae116d3876c664a",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a",
     "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
    {Repeat('a', 1000000), "7707d6ae4e027c70eea2a935c2296f21",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digest, StandardVectors) {
  for (const Vector& v : kVectors) {
    // Keeps the million-character input out of the failure output.
    SCOPED_TRACE(v.input.substr(0, 20));
    EXPECT_EQ(Md5Text(v.input), v.md5);
    EXPECT_EQ(Sha256Text(v.input), v.sha256);
  }
}

TEST(Digest, Sha224VariantOfTheSameContext) {
  Sha2Context context;
  // The 1 selects SHA-224, where the 0 used further down selects SHA-256. Update and final are the
  // same calls, but the digest is shorter.
  Sha2Init(context, 1);
  Sha2Update(context, "abc", 3);
  uint8_t digest[kSha224Size];
  Sha2Final(context, digest);
  EXPECT_EQ(DigestText(digest, kSha224Size),
            "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
}

// Feeding the bytes in uneven pieces across block borders changes nothing,
// and a context can be started again after its final.
TEST(Digest, PiecewiseUpdatesMatchOneShot) {
  std::string data;
  // The cast keeps the low byte of i * 7, and 1000 steps run through all 256 byte values, zero
  // included.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  Md5Context md5;
  Sha2Context sha;
  // The second round starts the finished contexts again.
  for (int round = 0; round < 2; ++round) {
    Md5Init(md5);
    Sha2Init(sha, 0);
    // The pieces run 1, 4, 13, 40, 24, 73 and so on, between 1 and 97 bytes. The first four end at
    // byte 58, so the fifth crosses the 64-byte border. The step adds the old piece to at before
    // it works out the next one.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 97 + 1) {
      // The last piece is cut to what is left of the data.
      const size_t n = std::min(piece, data.size() - at);
      Md5Update(md5, data.data() + at, n);
      Sha2Update(sha, data.data() + at, n);
    }
    uint8_t m[kMd5Size], s[kSha256Size];
    Md5Final(md5, m);
    Sha2Final(sha, s);
    EXPECT_EQ(DigestText(m, kMd5Size), Md5Text(data));
    EXPECT_EQ(DigestText(s, kSha256Size), Sha256Text(data));
  }
}

TEST(Digest, UpdateWithoutInitIsAnError) {
  // Left without Md5Init on purpose; a new context has to be recognisable as not started.
  Md5Context context;
  EXPECT_THROW(Md5Update(context, "x", 1), digest_error);
}

// The first word of the output of a local tool run on a host file.
std::string ToolDigest(const char* tool, const std::filesystem::path& file) {
  // The quotes keep a path with spaces together as one shell argument.
  const std::string command = std::string(tool) + " '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // A tool that cannot be run gives an empty text, which matches no digest, so the comparison
  // fails instead of passing unnoticed.
  if (!pipe) return "";
  char line[256] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  // Closed before the result is looked at, so the pipe is released on both ways out.
  pclose(pipe);
  if (!read) return "";
  std::string text(line);
  // The tools print the digest, then a space and the file name.
  return text.substr(0, text.find(' '));
}

class FileDigestTest : public ::testing::TestWithParam<size_t> {
 protected:
  testing_support::TempRoot root_;
};

// Sizes around the 64-byte block and the 16,384-byte read chunk, and a file
// of several megabytes, against md5sum and sha256sum.
TEST_P(FileDigestTest, MatchesTheSystemTools) {
  // Seeding with the size gives each case the same bytes on every run, so a failure can be
  // repeated.
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  std::string data(GetParam(), '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::wstring path = L"C:\\Program Files\\App\\app.exe";
  root_.WriteFile(path, data);
  const auto host = root_.Host(path);

  auto digests = DigestFile(path, true);
  // Stops the test before the empty optional would be dereferenced below.
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->md5, ToolDigest("/usr/bin/md5sum", host));
  EXPECT_EQ(digests->sha256, ToolDigest("/usr/bin/sha256sum", host));
  EXPECT_EQ(digests->md5, Md5Text(data));
  EXPECT_EQ(FileMd5Text(path), digests->md5);
  // With false the SHA-256 is left out and its text stays empty.
  EXPECT_TRUE(DigestFile(path, false)->sha256.empty());
}

// 55 and 56 sit on either side of the padding limit: 55 + 1 marker byte + 8 length bytes fill one
// block exactly, while 56 needs a second. The values around 16384 end a chunk one byte short,
// exactly full and one byte over, and the last size is no multiple of either unit.
INSTANTIATE_TEST_SUITE_P(Sizes, FileDigestTest,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 128 * 64, 16383, 16384, 16385,
                                           2 * 16384, 3 * 1024 * 1024 + 17));

TEST(FileDigest, UnreadableFileHasNoDigestWhileAnEmptyFileHasOne) {
  testing_support::TempRoot root;
  root.WriteFile(L"C:\\empty.exe", "");
  // An empty file has the digest of zero bytes, which leaves the empty string free to mean that
  // the file could not be read.
  EXPECT_EQ(FileMd5Text(L"C:\\empty.exe"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(DigestFile(L"C:\\missing.exe", true));
  EXPECT_EQ(FileMd5Text(L"C:\\missing.exe"), "");
  EXPECT_FALSE(DigestFile(L"C:\\windows", true));  // a folder
}

}  // namespace
