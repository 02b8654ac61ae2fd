/*
 * Replays a SQLite write-ahead log over a main database image held in memory. The log is walked
 * once from its header, and the walk stops at the first frame whose salts or running checksum do
 * not fit. Frames wait in a pending list and count only once a commit frame follows them, so an
 * unfinished transaction at the end is dropped. Pages are copied after the walk, in log order, so
 * the later of two frames for one page wins.
 */
#include "cleaner/wal_snapshot.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tydra {
namespace {

constexpr uint32_t kMagicLittleEndian = 0x377f0682;  // checksums over little-endian words
constexpr uint32_t kMagicBigEndian = 0x377f0683;
constexpr size_t kHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

uint32_t littleEndian32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// SQLite's running checksum over pairs of 32-bit words.
struct Checksum {
  bool bigEndianWords;
  uint32_t s1 = 0, s2 = 0;

  // The sums carry over from call to call and wrap at 32 bits, so the order of calls matters. From
  // zero, the words 1 and 2 give s1 = 1 and s2 = 2 + 1 = 3.
  void add(std::string_view bytes) {
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const uint32_t a = bigEndianWords ? bigEndian32(bytes, at) : littleEndian32(bytes, at);
      const uint32_t b = bigEndianWords ? bigEndian32(bytes, at + 4) : littleEndian32(bytes, at + 4);
      s1 += a + s2;
      s2 += b + s1;
    }
  }
  // The stored sums are big-endian whichever word order the magic chose for the summing.
  bool matches(std::string_view bytes, size_t at) const {
    return bigEndian32(bytes, at) == s1 && bigEndian32(bytes, at + 4) == s2;
  }
};

struct Frame {
  uint32_t page;
  size_t dataAt;
};

// Bytes 18 and 19 of the database header: 1 for a rollback journal.
void markRollbackJournal(std::string& database) {
  if (database.size() >= 20) database[18] = database[19] = 1;
}

}  // namespace

std::string ApplyWriteAheadLog(std::string database, std::string_view wal) {
  // Marked before the checks so that the early returns below also give a marked image.
  markRollbackJournal(database);
  if (wal.size() < kHeaderSize) return database;
  const uint32_t magic = bigEndian32(wal, 0);
  const uint32_t pageSize = bigEndian32(wal, 8);
  if ((magic != kMagicLittleEndian && magic != kMagicBigEndian) || pageSize < 512 || pageSize > 65536 ||
      (pageSize & (pageSize - 1)) != 0)
    return database;
  Checksum sum{magic == kMagicBigEndian};
  // The sum is not reset after the header: the first frame continues from it, and each frame from
  // the one before.
  sum.add(wal.substr(0, 24));
  if (!sum.matches(wal, 24)) return database;
  const uint32_t salt1 = bigEndian32(wal, 16), salt2 = bigEndian32(wal, 20);

  std::vector<Frame> pending, committed;
  uint32_t committedPages = 0;
  // A frame cut short by the end of the log fails this bound. With 4096-byte pages, frames start
  // at 32, 4152 and so on.
  for (size_t at = kHeaderSize; at + kFrameHeaderSize + pageSize <= wal.size(); at += kFrameHeaderSize + pageSize) {
    const uint32_t page = bigEndian32(wal, at);
    const uint32_t pagesAfterCommit = bigEndian32(wal, at + 4);
    if (page == 0 || bigEndian32(wal, at + 8) != salt1 || bigEndian32(wal, at + 12) != salt2) break;
    // Only the page number and commit size are summed from the frame header; the salts are
    // compared instead.
    sum.add(wal.substr(at, 8));
    sum.add(wal.substr(at + kFrameHeaderSize, pageSize));
    if (!sum.matches(wal, at + 16)) break;
    pending.push_back({page, at + kFrameHeaderSize});
    if (pagesAfterCommit != 0) {
      committed.insert(committed.end(), pending.begin(), pending.end());
      pending.clear();
      committedPages = pagesAfterCommit;
    }
  }
  if (committed.empty()) return database;
  // Grows the image with zeros or cuts it to its size at the last commit.
  database.resize(size_t{committedPages} * pageSize, '\0');
  // A frame from before a shrinking commit can name a page past the new end, so it is skipped.
  // Pages count from 1: page 3 of 4096 bytes goes to offset 8192.
  for (const Frame& frame : committed)
    if (frame.page <= committedPages)
      database.replace(size_t{frame.page - 1} * pageSize, pageSize, wal.substr(frame.dataAt, pageSize));
  // A copied page 1 brings its own bytes 18 and 19, which undo the first marking.
  markRollbackJournal(database);
  return database;
}

}  // namespace tydra
