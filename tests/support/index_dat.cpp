/*
 * Builds a cache store in memory: header, allocation bitmap, hash table, then one record per
 * entry. Records are made first because their sizes decide the file's length. Everything after the
 * header is placed in whole blocks, and each block used must also be marked in the bitmap.
 */
#include "support/index_dat.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {
namespace {

constexpr size_t kBlock = 128;
constexpr size_t kFirstBlock = 0x4000;
constexpr size_t kBitmap = 0x250;

// Writes the low byte first whatever the host's order: 0x5000 becomes 00 50 00 00.
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Rounds up: 128 bytes take one block, 129 take two.
size_t blocksFor(size_t size) { return (size + kBlock - 1) / kBlock; }

// Marks the blocks from `first` on as allocated.
void allocate(std::string& bytes, size_t first, size_t count) {
  // Block 10 is bit 2 of the byte at kBitmap + 1; the OR keeps its neighbours' marks.
  for (size_t b = first; b < first + count; ++b) bytes[kBitmap + b / 8] |= static_cast<char>(1 << (b % 8));
}

std::string urlRecord(const IndexDatEntry& entry) {
  const size_t locationAt = 0x68;
  const size_t fileAt = locationAt + entry.location.size() + 1;
  // The added 1s leave a zero byte after each string. A 24-character location puts the file name
  // at 129; with 8 characters it ends at 138, so the record takes two blocks.
  const size_t end = fileAt + (entry.fileName.empty() ? 0 : entry.fileName.size() + 1);
  std::string record(blocksFor(end) * kBlock, '\0');
  std::memcpy(record.data(), "URL ", 4);
  put32(record, 0x04, static_cast<uint32_t>(record.size() / kBlock));
  put32(record, 0x34, static_cast<uint32_t>(locationAt));
  record[0x38] = static_cast<char>(entry.directory);
  put32(record, 0x3C, entry.fileName.empty() ? 0 : static_cast<uint32_t>(fileAt));
  put32(record, 0x40, entry.cookie ? 0x00100001u : 0x00000001u);
  std::memcpy(record.data() + locationAt, entry.location.data(), entry.location.size());
  std::memcpy(record.data() + fileAt, entry.fileName.data(), entry.fileName.size());
  return record;
}

}  // namespace

std::string BuildIndexDat(const IndexDat& store) {
  std::vector<std::string> records;
  for (const IndexDatEntry& entry : store.entries) records.push_back(urlRecord(entry));
  // That is 510 entries at most: the next slot would fall on the first record.
  const size_t hashBlocks = 32;  // 4096 bytes: room for (4096 - 16) / 8 entries
  size_t blocks = hashBlocks;
  for (const std::string& record : records) blocks += record.size() / kBlock;
  // With 33 blocks in use the file still gets 1024.
  const size_t totalBlocks = (blocks + 1023) / 1024 * 1024;  // whole bitmap pages of the file
  std::string bytes(kFirstBlock + totalBlocks * kBlock, '\0');
  const char* signature = store.wine ? "WINE URLCache Ver 0.2012001" : "Client UrlCache MMF Ver 5.2";
  std::memcpy(bytes.data(), signature, std::strlen(signature));
  put32(bytes, 0x1C, static_cast<uint32_t>(bytes.size()));
  put32(bytes, 0x20, static_cast<uint32_t>(kFirstBlock));
  put32(bytes, 0x24, static_cast<uint32_t>(totalBlocks));
  put32(bytes, 0x28, static_cast<uint32_t>(blocks));
  put32(bytes, 0x48, static_cast<uint32_t>(store.directories.size()));
  // Names start 12 bytes apart, are cut at 8 characters and padded with zeros; 43 directories fit
  // before the bitmap.
  for (size_t i = 0; i < store.directories.size(); ++i)
    std::memcpy(bytes.data() + 0x4C + 12 * i + 4, store.directories[i].data(), std::min<size_t>(8, store.directories[i].size()));

  // The hash table first, then the records.
  const size_t hash = kFirstBlock;
  std::memcpy(bytes.data() + hash, "HASH", 4);
  put32(bytes, hash + 4, static_cast<uint32_t>(hashBlocks));
  // Fills every slot, so those beyond the last entry keep this value.
  for (size_t slot = hash + 16; slot < hash + hashBlocks * kBlock; slot += 8) {
    put32(bytes, slot, 3);
    put32(bytes, slot + 4, 3);
  }
  allocate(bytes, 0, hashBlocks);
  size_t block = hashBlocks;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t at = kFirstBlock + block * kBlock;
    bytes.replace(at, records[i].size(), records[i]);
    allocate(bytes, block, records[i].size() / kBlock);
    // The key comes from the entry's position (0x1000, 0x2000...), not from its location, so a
    // lookup by hashed address would not find it.
    put32(bytes, hash + 16 + 8 * i, static_cast<uint32_t>(0x1000 * (i + 1)) & ~0xFu);
    // Offsets count from the start of the file; the first record lies at 0x4000 + 32 * 128 =
    // 0x5000.
    put32(bytes, hash + 16 + 8 * i + 4, static_cast<uint32_t>(at));
    block += records[i].size() / kBlock;
  }
  return bytes;
}

// A file that cannot be opened gives an empty string.
std::string FoundStore(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUENLO_FUZZ_CORPUS) / "url_cache_fuzz" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
