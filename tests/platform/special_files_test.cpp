// Reads meet FIFOs, devices and folders where a file is expected: each is
// refused at once, never waited on or read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/connection.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "support/limited_child.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;
using testing_support::TempRoot;

namespace {

void ExpectRefusedInChild(const std::function<bool()>& refused) {
  testing_support::ExpectInLimitedChild(refused, 10, 1024);
}

enum class Kind { Fifo, Zero, Folder };

void Make(const TempRoot& t, const std::wstring& path, Kind kind) {
  const fs::path host = t.Host(path);
  fs::create_directories(host.parent_path());
  switch (kind) {
    case Kind::Fifo:
      ASSERT_EQ(mkfifo(host.c_str(), 0644), 0);
      break;
    case Kind::Zero:
      fs::create_symlink("/dev/zero", host);
      break;
    case Kind::Folder:
      fs::create_directories(host);
      break;
  }
}

class SpecialFileTest : public ::testing::TestWithParam<Kind> {
 protected:
  TempRoot t_;
};

TEST_P(SpecialFileTest, EveryReaderRefusesIt) {
  const std::wstring path = L"C:\\users\\Public\\Desktop\\App.lnk";
  Make(t_, path, GetParam());
  const struct {
    const char* reader;
    std::function<bool()> refused;
  } readers[] = {
      {"ReadWholeFile", [&] { return !plat::ReadWholeFile(path); }},
      {"FileReader", [&] { return !plat::FileReader::Open(path); }},
      {"ReadShellLink", [&] { return !plat::ReadShellLink(path); }},
      {"FileExists", [&] { return !plat::FileExists(path); }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.reader);
    ExpectRefusedInChild(r.refused);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest, ::testing::Values(Kind::Fifo, Kind::Zero, Kind::Folder),
                         [](const auto& info) {
                           switch (info.param) {
                             case Kind::Fifo: return std::string("Fifo");
                             case Kind::Zero: return std::string("LinkToDevZero");
                             default: return std::string("Folder");
                           }
                         });

// Every byte, whatever the size against the room first made for it, and
// nothing over the bound: from a file, and from a pipe (no size known).
TEST(SpecialFiles, AWholeFileReadHasABound) {
  TempRoot t;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537},
                            size_t{300001}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'x');
    for (size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>('a' + i % 26);
    t.WriteFile(L"C:\\data.bin", bytes);
    EXPECT_EQ(plat::ReadWholeFile(L"C:\\data.bin", size), bytes);
    EXPECT_EQ(plat::ReadWholeFile(L"C:\\data.bin", size + 1), bytes);
    EXPECT_EQ(plat::ReadWholeFile(L"C:\\data.bin"), bytes);
    // (A small file is kept in as little room as it takes, not in a guess.)
    EXPECT_LE(plat::ReadWholeFile(L"C:\\data.bin")->capacity(), std::max<size_t>(size + 1, 15));
    if (size > 0) { EXPECT_FALSE(plat::ReadWholeFile(L"C:\\data.bin", size - 1)); }
    for (const size_t bound : {size, size + 1, size ? size - 1 : 0}) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      std::thread writer([&] {
        plat::WriteAll(ends[1], bytes);
        ::close(ends[1]);
      });
      const std::optional<std::string> read = plat::ReadToEnd(ends[0], bound);
      char rest[4096];  // what a refused read left, so that the writer ends
      while (::read(ends[0], rest, sizeof rest) > 0) {
      }
      writer.join();
      ::close(ends[0]);
      if (bound >= size) {
        EXPECT_EQ(read, bytes) << bound;
      } else {
        EXPECT_FALSE(read) << bound;
      }
    }
  }
}

// A read handed room ahead (the registry reads a hive into room for the
// text of its next save) reads the file whole into that room when it holds
// it, whatever the room held before, and keeps to the bound all the same.
TEST(SpecialFiles, AReadIntoRoomGivenAheadReadsTheWholeFileThere) {
  TempRoot t;
  const std::string bytes(100000, 'h');
  t.WriteFile(L"C:\\data.bin", bytes);
  const fs::path host = t.Host(L"C:\\data.bin");
  for (const size_t capacity : {size_t{0}, size_t{50000}, bytes.size(), bytes.size() + 1, 3 * bytes.size()}) {
    SCOPED_TRACE(capacity);
    for (const size_t bound : {bytes.size(), bytes.size() - 1}) {
      std::string room(capacity / 2, 'z');  // what the room holds is not kept
      room.reserve(capacity);
      const char* const buffer = room.data();
      const bool holdsIt = room.capacity() > bytes.size();
      const int fd = plat::OpenRegularFile(host);
      ASSERT_GE(fd, 0);
      const std::optional<std::string> read = plat::ReadToEnd(fd, bound, std::move(room));
      ::close(fd);
      if (bound < bytes.size()) {
        EXPECT_FALSE(read);
        continue;
      }
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, bytes);
      if (holdsIt) { EXPECT_EQ(read->data(), buffer); }
    }
  }
}

TEST(SpecialFiles, AHiveThatIsAFifoReadsAsEmptyAndIsNeverWritten) {
  TempRoot t;
  fs::remove(t.path() / "user.reg");
  ASSERT_EQ(mkfifo((t.path() / "user.reg").c_str(), 0644), 0);
  ExpectRefusedInChild([&] {
    plat::Registry registry(t.path() / "user.reg", t.path() / "system.reg");
    return !registry.QueryValue(plat::HiveId::CurrentUser, L"Environment", L"TEMP") &&
           !registry.SetValue(plat::HiveId::CurrentUser, L"Environment", L"TEMP", plat::RegValue::Dword(1));
  });
  EXPECT_TRUE(fs::is_fifo(t.path() / "user.reg"));
}

TEST(SpecialFiles, TheConnectionFileIsNeverWaitedOn) {
  TempRoot t;
  std::ofstream(t.path() / "connection") << "  offline\n";
  EXPECT_FALSE(plat::HostConnectionState().IsOnline());
  fs::remove(t.path() / "connection");
  ASSERT_EQ(mkfifo((t.path() / "connection").c_str(), 0644), 0);
  testing_support::ExpectInLimitedChild(
      [] {
        plat::HostConnectionState().IsOnline();  // the host's own answer; what counts is that it comes
        return true;
      },
      10, 1024);
}

}  // namespace
