// A WAL database as a reader sees it, made in memory: the main file's pages
// with the pages of the write-ahead log's committed transactions over them.
// SQLite itself would need the -shm index beside the database (and create
// it) to read the log; this reads the log's frames as SQLite writes them and
// so leaves no file behind.
//
// Threads: any; pure functions of their input.
#pragma once

#include <string>
#include <string_view>

namespace tydra {

// The database image after the log's frames up to its last valid commit
// (frames whose salts match the log header and whose running checksum
// holds, as SQLite's recovery takes them), marked as a rollback-journal
// database so it opens as a plain file. A log that is empty or has no valid
// header leaves the main file's pages as they are.
std::string ApplyWriteAheadLog(std::string database, std::string_view wal);

}  // namespace tydra
