// The registry's reads and changes: keys and values in the hive files, names
// in any case, changes others make between two calls, the 32-bit view,
// the keys' times, and what the values' data reads as.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/notices.h"
#include "platform/reg_hive.h"
#include "platform/text.h"
#include "support/descriptor_limit.h"
#include "support/registry_fixture.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using plat::HiveId;
using plat::Registry;
using plat::RegValue;
using plat::RegView;
using testing_support::kCU;
using testing_support::kLM;
using testing_support::kMachine64;
using testing_support::RegistryTest;

// As on Windows, no key deeper than 512 levels is made.
TEST_F(RegistryTest, KeysDeeperThanWindowsAllowsAreRefused) {
  auto reg = Open();
  // The path starts one level deep and the loop adds kMaxKeyDepth - 1 more, so it has exactly the
  // allowed number of levels. One more `\k` is the first depth to be refused.
  std::wstring path = L"k";
  for (size_t i = 1; i < plat::kMaxKeyDepth; ++i) path += L"\\k";
  EXPECT_TRUE(reg->SetValue(kCU, path, L"v", RegValue::Dword(1)));
  EXPECT_FALSE(reg->SetValue(kCU, path + L"\\k", L"v", RegValue::Dword(1)));
  EXPECT_FALSE(reg->CreateKey(kCU, path + L"\\k"));
  // A refused call must not leave part of the path behind, so the key is looked up as well as the
  // results checked.
  EXPECT_FALSE(reg->KeyExists(kCU, path + L"\\k"));
  ASSERT_TRUE(reg->Flush());
  // A second registry reads the file, which shows that the deepest allowed key also survives being
  // written out and parsed again.
  EXPECT_EQ(Open()->QueryValue(kCU, path, L"v"), RegValue::Dword(1));
}

// As on Windows, no key name longer than 255 characters and no value name
// longer than 16,383 is taken (counted as Windows counts, in UTF-16 units):
// the call fails, changes nothing and says why; what is just short enough
// is kept.
TEST_F(RegistryTest, NamesLongerThanWindowsHoldsAreRefused) {
  // Static, because the sink's lambda captures nothing and can reach only a variable with static
  // storage.
  static std::vector<std::wstring> notices;
  plat::SetNoticeSink([](std::wstring_view line) { notices.emplace_back(line); });
  const std::wstring longest(Registry::kMaxKeyNameLength, L'k');
  const std::wstring longestValue(Registry::kMaxValueNameLength, L'v');
  const std::wstring wide = L"\U0001F600";  // two UTF-16 units
  struct Case {
    const char* title;
    std::wstring key;
    std::optional<std::wstring> value;  // none: CreateKey
    bool taken;
  };
  // The pairs probe how length is counted. Where wchar_t has 32 bits, `wide` is one element of the
  // string but two units of the limit: 128 of them make 256 units and are refused. Likewise
  // `longestValue.substr(2) + wide` is 16381 + 2 = 16383 units and fits, while `substr(1) + wide`
  // is 16382 + 2 = 16384 and does not, though its size() is only 16383. The "above the key" row
  // shows that the limit holds for each part of a path, not just the last.
  const std::vector<Case> cases = {
      {"key name of 255", L"Long\\" + longest, std::nullopt, true},
      {"key name of 256", L"Long\\" + longest + L"k", std::nullopt, false},
      {"key name of 256 above the key", L"Long\\" + longest + L"k\\Sub", std::nullopt, false},
      {"key name of 256 in SetValue", L"Long\\" + longest + L"k", L"v", false},
      {"key name of 255 letters beyond ASCII", L"Long\\" + std::wstring(255, L'\u00e9'), std::nullopt, true},
      {"key name of 128 characters in 256 units", L"Long\\" + [&] { std::wstring t; for (int i = 0; i < 128; ++i) t += wide; return t; }(), std::nullopt, false},
      {"value name of 16383", L"Long", longestValue, true},
      {"value name of 16384", L"Long", longestValue + L"v", false},
      {"value name of 16383 units ending in a pair", L"Long", longestValue.substr(2) + wide, true},
      {"value name of 16384 units ending in a pair", L"Long", longestValue.substr(1) + wide, false},
  };
  auto reg = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Emptied for each case, so that the count below belongs to this case alone.
    notices.clear();
    const bool taken = c.value ? reg->SetValue(kCU, c.key, *c.value, RegValue::Dword(1)) : reg->CreateKey(kCU, c.key);
    EXPECT_EQ(taken, c.taken);
    if (c.value) {
      EXPECT_EQ(reg->QueryValue(kCU, c.key, *c.value).has_value(), c.taken);
    } else {
      EXPECT_EQ(reg->KeyExists(kCU, c.key), c.taken);
    }
    if (!c.taken) {
      // Counted after the lookup above as well: the refused change gives exactly one notice, and
      // asking for the overlong name adds none.
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find(L"longer than"), std::wstring::npos) << plat::toUtf8(notices[0].substr(0, 200));
    }
  }
  // The same table is checked again on a registry that knows only the file: the names taken must
  // come back whole, and the refused ones must not have been saved.
  ASSERT_TRUE(reg->Flush());
  auto fresh = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.value) {
      EXPECT_EQ(fresh->QueryValue(kCU, c.key, *c.value).has_value(), c.taken);
    } else {
      EXPECT_EQ(fresh->KeyExists(kCU, c.key), c.taken);
    }
  }
  // Takes the sink away again, so that notices of later tests do not land in this test's list.
  plat::SetNoticeSink(nullptr);
}

TEST_F(RegistryTest, MissingHiveIsEmptyAndIsCreatedByTheFirstWrite) {
  auto reg = Open();
  EXPECT_FALSE(reg->KeyExists(kLM, L"Software"));
  EXPECT_FALSE(reg->QueryValue(kCU, L"Software", L"v").has_value());
  EXPECT_TRUE(reg->SubKeys(kLM, L"").empty());
  // Checked after the reads and before the first write: asking about a missing hive must not
  // create its file.
  EXPECT_FALSE(fs::exists(SystemReg()));
  EXPECT_FALSE(fs::exists(UserReg()));

  ASSERT_TRUE(reg->SetValue(kLM, L"Software\\Vendor", L"v", RegValue::Dword(7)));
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\Vendor", L"u", RegValue::String(L"x")));
  ASSERT_TRUE(reg->Flush());
  // `rfind(text, 0) == 0` tests that the file starts with the text. A hive made from nothing is
  // marked win32, so tests that need a 64-bit root write its header themselves.
  EXPECT_EQ(Read(SystemReg()).rfind("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n", 0), 0u);
  EXPECT_EQ(Read(UserReg()).rfind(
                "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n", 0),
            0u);

  auto again = Open();
  EXPECT_EQ(again->QueryValue(kLM, L"Software\\Vendor", L"v"), RegValue::Dword(7));
  EXPECT_EQ(again->QueryValue(kCU, L"Software\\Vendor", L"u"), RegValue::String(L"x"));
  // `v` was set only under the machine hive. The same path in the user's hive must not show it.
  EXPECT_FALSE(again->QueryValue(kCU, L"Software\\Vendor", L"v").has_value());
}

TEST_F(RegistryTest, KeysAndValuesAreKeptInFileAndOrder) {
  auto reg = Open();
  // Made before `Deep`, yet expected after it below: subkeys are listed by name, not in the order
  // they were made.
  ASSERT_TRUE(reg->CreateKey(kCU, L"Software\\App\\Empty"));
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\App", L"Zeta", RegValue::String(L"z")));
  // The empty name is the key's default value, which the file writes as `@`.
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\App", L"", RegValue::String(L"default")));
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\App", L"List", RegValue::MultiString({L"a", L"b"})));
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\App\\Deep\\Er", L"n", RegValue::Dword(1)));
  // Creating a key that is already there succeeds and leaves its values and subkeys alone, as the
  // check that follows shows.
  EXPECT_TRUE(reg->CreateKey(kCU, L"Software\\App"));

  // Run on the registry that made the changes and again on one that read the file. Values keep the
  // order they were set in, so the default value stays second, behind `Zeta`.
  auto check = [](Registry& r) {
    EXPECT_EQ(r.SubKeys(kCU, L"Software\\App"), (std::vector<std::wstring>{L"Deep", L"Empty"}));
    const auto values = r.Values(kCU, L"Software\\App");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].first, L"Zeta");
    EXPECT_EQ(values[1].first, L"");
    EXPECT_EQ(values[2].second.asMultiString(), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(r.KeyExists(kCU, L"Software\\App\\Empty"));
  };
  check(*reg);
  ASSERT_TRUE(reg->Flush());
  auto reopened = Open();
  check(*reopened);
  EXPECT_NE(Read(UserReg()).find("\n@=\"default\"\n"), std::string::npos);

  // Deletes `Zeta` by another spelling. The next call then fails because the value is gone:
  // deleting something missing returns false, whether the value or its key is what is missing.
  EXPECT_TRUE(reg->DeleteValue(kCU, L"Software\\App", L"zeta"));
  EXPECT_FALSE(reg->DeleteValue(kCU, L"Software\\App", L"Zeta"));
  EXPECT_FALSE(reg->DeleteValue(kCU, L"Software\\Missing", L"Zeta"));
  // An empty path means the root of the hive, which cannot be deleted.
  EXPECT_FALSE(reg->DeleteKey(kCU, L""));
  EXPECT_FALSE(reg->DeleteKey(kCU, L"Software\\Missing"));
  // Deletes the key with everything below it: `Er` is never named here, but must be gone too.
  EXPECT_TRUE(reg->DeleteKey(kCU, L"software\\app\\deep"));
  ASSERT_TRUE(reg->Flush());
  auto after = Open();
  EXPECT_FALSE(after->KeyExists(kCU, L"Software\\App\\Deep\\Er"));
  EXPECT_FALSE(after->KeyExists(kCU, L"Software\\App\\Deep"));
  EXPECT_FALSE(after->QueryValue(kCU, L"Software\\App", L"Zeta").has_value());
  // Of the three values, the default and `List` remain.
  EXPECT_EQ(after->Values(kCU, L"Software\\App").size(), 2u);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  auto reg = Open();
  ASSERT_TRUE(reg->SetValue(kLM, L"Software\\Vendor\\\u00c4rger", L"InstallDir", RegValue::String(L"C:\\x")));
  // Every name is spelled in another case, including the letter beyond ASCII, so this must change
  // the value set above and not add a second key or value. The first spelling is the one kept and
  // listed.
  ASSERT_TRUE(reg->SetValue(kLM, L"SOFTWARE\\VENDOR\\\u00e4RGER", L"INSTALLDIR", RegValue::String(L"C:\\y")));
  EXPECT_EQ(reg->QueryValue(kLM, L"software\\vendor\\\u00e4rger", L"installdir"), RegValue::String(L"C:\\y"));
  EXPECT_EQ(reg->SubKeys(kLM, L"SOFTWARE"), std::vector<std::wstring>{L"Vendor"});
  EXPECT_EQ(reg->SubKeys(kLM, L"software\\vendor"), std::vector<std::wstring>{L"\u00c4rger"});
  ASSERT_TRUE(reg->Flush());
  const std::string text = Read(SystemReg());
  // In the file the backslashes of a key's path are doubled and the letter beyond ASCII is written
  // as an escape, `\xc4`.
  EXPECT_NE(text.find("\n[Software\\\\Vendor\\\\\\xc4rger] "), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"InstallDir\"=\"C:\\\\y\"\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, QueryNeverCreatesAnything) {
  Write(SystemReg(), kMachine64 + "\n[A] 1\n\"v\"=\"1\"\n");
  const std::string before = Read(SystemReg());
  auto reg = Open();
  EXPECT_FALSE(reg->QueryValue(kLM, L"A\\B", L"v").has_value());
  EXPECT_FALSE(reg->QueryValue(kLM, L"A", L"w").has_value());
  EXPECT_TRUE(reg->SubKeys(kLM, L"A\\B").empty());
  EXPECT_FALSE(reg->KeyExists(kLM, L"A\\B"));
  // The file is compared byte for byte, so even a harmless-looking rewrite by a query would fail
  // here.
  EXPECT_EQ(Read(SystemReg()), before);
  EXPECT_FALSE(fs::exists(UserReg()));
}

// A save writes its text into the buffer the hive was read into (or the
// last save's): the file holds exactly the tree's text, whether the text
// fits that room or outgrows it, at the first save after a load, after a
// reload of a file another writer replaced, and at a later save.
TEST_F(RegistryTest, EachSaveWritesExactlyTheTreesTextWhateverBufferItIsMadeIn) {
  // 200 keys make the text big enough that a few more values are small beside it, while the 400 of
  // the second round are not.
  std::string text = kMachine64;
  for (int k = 0; k < 200; ++k)
    text += "\n[Software\\\\Vendor\\\\Product" + std::to_string(k) + "] 1600000000\n#time=1d6b5c3a1b2c3d4\n\"Name\"=\"Product " +
            std::to_string(k) + " of many\"\n\"Data\"=hex:01,02,03,04,05,06,07,08\n";
  Write(SystemReg(), text);
  auto reg = Open();
  // This lookup can succeed only once the hive has been read, so the first round saves after a
  // load.
  ASSERT_TRUE(reg->KeyExists(kLM, L"Software\\Vendor"));
  struct Round {
    const char* what;
    int values;         // set under Software\Added, each with a long name
    bool outsideWrite;  // another writer rewrites the file first
  };
  // The order matters, since all rounds share one registry: each starts with the tree and the
  // buffer the round before it left.
  const Round rounds[] = {
      {"a few values, within the room read", 3, false},
      {"values past the room read", 400, false},
      {"a reload of a file another writer replaced", 5, true},
      {"a later save", 2, false},
  };
  // Counts on across the rounds, so that each round adds new values instead of setting earlier
  // ones again.
  int serial = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    if (round.outsideWrite) {
      Write(SystemReg(), Read(SystemReg()) + "\n[Theirs] 1600000000\n\"t\"=dword:00000007\n");
      // Makes the registry take in the other writer's text before this round's own changes, so the
      // save below follows a reload.
      ASSERT_EQ(reg->QueryValue(kLM, L"Theirs", L"t"), RegValue::Dword(7));
    }
    // The expected tree is parsed from the file as it stands now, before this round's changes, and
    // then gets the same changes by hand.
    auto expected = plat::RegHive::Parse(Read(SystemReg()));
    ASSERT_TRUE(expected);
    for (int i = 0; i < round.values; ++i, ++serial) {
      const std::wstring name = L"A value with a rather long name, number " + std::to_wstring(serial);
      const RegValue value = RegValue::String(L"C:\\Program Files\\Something\\" + std::to_wstring(serial));
      ASSERT_TRUE(reg->SetValue(kLM, L"Software\\Added", name, value));
      // 1700000000 has to be the time the registry's clock gives, because the key's time is part
      // of the text compared below.
      plat::RegKey& key = expected->Create(L"Software\\Added", 1700000000);
      key.SetValue(name, value);
      key.Touch(1700000000);
    }
    ASSERT_TRUE(reg->Flush());
    EXPECT_EQ(Read(SystemReg()), expected->Serialize());
  }
}

TEST_F(RegistryTest, OutsideWritersAreReadAgainAndNeverDropped) {
  auto reg = Open();
  ASSERT_TRUE(reg->SetValue(kLM, L"Ours", L"a", RegValue::Dword(1)));

  // Another registry (as another process would) replaces the file.
  {
    // There is no Flush in this block: the value has to be in the file by the time `other` is
    // destroyed, since `reg` looks for it right after.
    auto other = Open();
    ASSERT_TRUE(other->SetValue(kLM, L"Theirs\\One", L"b", RegValue::Dword(2)));
  }
  EXPECT_EQ(reg->QueryValue(kLM, L"Theirs\\One", L"b"), RegValue::Dword(2));

  // Someone rewrites the file in place.
  std::string text = Read(SystemReg());
  text += "\n[Theirs\\\\Two] 5\n\"c\"=dword:00000003\n";
  Write(SystemReg(), text);
  // Set on top of a file that has changed since the last read. The save must carry both this value
  // and `Theirs\Two`; writing out the tree held in memory as it was would lose the latter.
  ASSERT_TRUE(reg->SetValue(kLM, L"Ours", L"d", RegValue::Dword(4)));
  ASSERT_TRUE(reg->Flush());

  // One value from each step: ours from before and after the outside writes, the other registry's,
  // and the one added in place.
  auto fresh = Open();
  EXPECT_EQ(fresh->QueryValue(kLM, L"Ours", L"a"), RegValue::Dword(1));
  EXPECT_EQ(fresh->QueryValue(kLM, L"Ours", L"d"), RegValue::Dword(4));
  EXPECT_EQ(fresh->QueryValue(kLM, L"Theirs\\One", L"b"), RegValue::Dword(2));
  EXPECT_EQ(fresh->QueryValue(kLM, L"Theirs\\Two", L"c"), RegValue::Dword(3));
}

// ---- Changes made by others between two calls ----

// The hive of each case: "[Key]" with v = `v` (one digit, so that every
// version of the file has the same size).
std::string HiveWith(uint32_t v) {
  // Seven zeros and one digit make the eight of a dword. With v = 10 there would be nine, and the
  // file's size would give the change away.
  return kMachine64 + "\n[Key] 1700000000\n\"v\"=dword:0000000" + std::to_string(v) + "\n";
}

// Writes the file in place and gives it back the times it had, as a writer
// in the same timestamp tick leaves it: its status tells nothing.
void RewriteKeepingTimes(const fs::path& written, const fs::path& hive, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  {
    // Opened for reading and writing, the file is not truncated or replaced: the new text goes
    // over the old in the same file. The block closes the stream before the times are set back, as
    // a later flush would change them again.
    std::ofstream out(written, std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  // Both times are put back to the nanosecond. `written` and `hive` may be two names of one file,
  // so setting them through either does.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, hive.c_str(), times, 0), 0);
}

struct OutsideChange {
  const char* title;
  // Makes the change under `dir`, where the registry reads "a/root/system.reg"
  // (through the link "link" when `throughLink`).
  void (*make)(const fs::path& dir);
  // Empty when the key must no longer be found at all.
  std::optional<uint32_t> after;  // what the next call reads
  // Where this is false, the case is skipped for a registry without a watch.
  bool statusShows;               // the file's status alone tells the change
  bool throughLink = false;
};

const OutsideChange kOutsideChanges[] = {
    {"ReplacedByARename",
     [](const fs::path& dir) {
       // The stream is a temporary and closes at the end of this statement, so the file is
       // complete before it is renamed over the hive.
       std::ofstream(dir / "a/root/new.tmp", std::ios::binary) << HiveWith(2);
       fs::rename(dir / "a/root/new.tmp", dir / "a/root/system.reg");
     },
     2, true},
    {"RewrittenInPlace",
     [](const fs::path& dir) { RewriteKeepingTimes(dir / "a/root/system.reg", dir / "a/root/system.reg", HiveWith(2)); },
     2, false},
    {"WrittenThroughAnotherName",
     [](const fs::path& dir) {
       fs::create_directory(dir / "other");
       // A write through a name in another folder is not reported to an inotify watch on the
       // hive's own folder. Only a watch on the file itself gets the event.
       fs::create_hard_link(dir / "a/root/system.reg", dir / "other/system.reg");
       RewriteKeepingTimes(dir / "other/system.reg", dir / "a/root/system.reg", HiveWith(2));
     },
     2, false},
    {"Deleted", [](const fs::path& dir) { fs::remove(dir / "a/root/system.reg"); }, std::nullopt, true},
    {"FolderRemovedAndMadeAgain",
     [](const fs::path& dir) {
       // An inotify watch belongs to the folder it was set on, not to its path. The new folder of
       // the same name starts unwatched, so the watch must be set up anew.
       fs::remove_all(dir / "a/root");
       fs::create_directory(dir / "a/root");
       std::ofstream(dir / "a/root/system.reg", std::ios::binary) << HiveWith(2);
     },
     2, true},
    {"FolderOnTheWayMovedAndAnotherMadeInItsPlace",
     [](const fs::path& dir) {
       // The folder `root` itself is neither changed nor renamed, only the one above it, so
       // watching `root` alone would tell nothing. The registry must follow the path, not the
       // folder it first found there.
       fs::rename(dir / "a", dir / "a-old");
       fs::create_directories(dir / "a/root");
       std::ofstream(dir / "a/root/system.reg", std::ios::binary) << HiveWith(2);
     },
     2, true},
    {"QueueOverflowedBeforeARewrite",
     [](const fs::path& dir) {
       // More events than an inotify queue holds (16,384 by default), then
       // a write whose own event is lost.
       for (int i = 0; i < 9000; ++i) {
         // Each round creates and deletes a file. Those two events alone make 18,000 over 9000
         // rounds, more than the default queue takes. What is left to notice is that the queue
         // overflowed, which has to count as a change.
         const fs::path junk = dir / "a/root" / ("junk" + std::to_string(i));
         ::close(::open(junk.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         ::unlink(junk.c_str());
       }
       RewriteKeepingTimes(dir / "a/root/system.reg", dir / "a/root/system.reg", HiveWith(2));
     },
     2, false},
    {"LinkOnTheWayPointedElsewhere",
     [](const fs::path& dir) {
       fs::create_directories(dir / "b/root");
       std::ofstream(dir / "b/root/system.reg", std::ios::binary) << HiveWith(2);
       // The hive read so far stays untouched in `a/root`. Only what the link leads to changes, so
       // the case works only with a registry opened through the link.
       fs::remove(dir / "link");
       fs::create_directory_symlink("b/root", dir / "link");
     },
     2, true, true},
};

// Each change, made between two calls with nothing in between, is seen by
// the second: with the registry's watch, and without it (inotify refused,
// as when the process or the user has reached its limit), where the status
// of the file is compared at every call.
class OutsideChanges : public RegistryTest, public ::testing::WithParamInterface<std::tuple<OutsideChange, bool>> {};

TEST_P(OutsideChanges, AreSeenByTheNextCall) {
  const auto& [c, watched] = GetParam();
  if (!watched && !c.statusShows) GTEST_SKIP() << "only a watch can tell this change";
  if (watched && !c.statusShows) {
    // Without inotify even the watched registry could only compare the status, which does not show
    // these changes, so the test is skipped instead of failing.
    const int probe = ::inotify_init1(IN_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "inotify is not available here now";
    ::close(probe);
  }
  fs::create_directories(dir_ / "a/root");
  std::ofstream(dir_ / "a/root/system.reg", std::ios::binary) << HiveWith(1);
  // The target is relative to the link's own folder, `dir_`. The link is made for every case, but
  // only those with `throughLink` open the hives by it.
  fs::create_directory_symlink("a/root", dir_ / "link");
  const fs::path root = c.throughLink ? dir_ / "link" : dir_ / "a/root";
  std::unique_ptr<Registry> reg;
  if (watched) {
    reg = std::make_unique<Registry>(root / "user.reg", root / "system.reg");
  } else {
    // Holds only while the registry is constructed, so that setting up its watch fails. Afterwards
    // descriptors can be had again, which the calls below need to open the hive.
    testing_support::NoNewDescriptors noInotify;
    reg = std::make_unique<Registry>(root / "user.reg", root / "system.reg");
  }
  ASSERT_EQ(reg->QueryValue(kLM, L"Key", L"v"), RegValue::Dword(1));
  // The second call finds the hive loaded and nothing changed, so the change below meets a
  // registry that has settled and not one still on its first read.
  ASSERT_EQ(reg->QueryValue(kLM, L"Key", L"v"), RegValue::Dword(1));
  c.make(dir_);
  if (c.after)
    EXPECT_EQ(reg->QueryValue(kLM, L"Key", L"v"), RegValue::Dword(*c.after));
  else
    EXPECT_FALSE(reg->QueryValue(kLM, L"Key", L"v"));
  // And our own save that follows is no outside change: what it saved is
  // what the calls read.
  ASSERT_TRUE(reg->SetValue(kLM, L"Key", L"w", RegValue::Dword(3)));
  ASSERT_TRUE(reg->Flush());
  EXPECT_EQ(reg->QueryValue(kLM, L"Key", L"w"), RegValue::Dword(3));
  // A new registry reads through the path as it is now. Had the save gone to a folder moved away
  // or to the link's old target, the value would be missing here.
  EXPECT_EQ(Registry(root / "user.reg", root / "system.reg").QueryValue(kLM, L"Key", L"w"), RegValue::Dword(3));
}

// Eight changes, each with and without the watch, make 16 tests. The three changes that the status
// does not show are skipped without it.
INSTANTIATE_TEST_SUITE_P(Cases, OutsideChanges, ::testing::Combine(::testing::ValuesIn(kOutsideChanges), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).title) +
                                  (std::get<1>(info.param) ? "_Watched" : "_StatusOnly");
                         });

struct ViewCase {
  const char* title;
  HiveId hive;
  const wchar_t* asked;
  const wchar_t* stored;  // where the key lands on a 64-bit machine root
};

class RegistryView : public RegistryTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(RegistryView, ThirtyTwoBitViewOfA64BitRoot) {
  const ViewCase& c = GetParam();
  // The view matters only on a 64-bit root, and a missing hive would be created as win32, so the
  // header is written first.
  Write(SystemReg(), kMachine64);
  auto reg = Open();
  ASSERT_TRUE(reg->SetValue(c.hive, c.asked, L"v", RegValue::Dword(1), RegView::Wow32));
  // Read through the default view, which takes paths as they are, to find where the key really
  // went.
  EXPECT_EQ(reg->QueryValue(c.hive, c.stored, L"v"), RegValue::Dword(1));
  EXPECT_EQ(reg->QueryValue(c.hive, c.asked, L"v", RegView::Wow32), RegValue::Dword(1));
  EXPECT_TRUE(reg->KeyExists(c.hive, c.asked, RegView::Wow32));
  // Where the path is redirected, the key must not also exist at the path asked for. Where both
  // are the same, the check above has already found the value there.
  if (std::wstring(c.asked) != c.stored) {
    EXPECT_FALSE(reg->QueryValue(c.hive, c.asked, L"v").has_value());
  }
}

// Only the machine's `Software` is redirected: `Software\Vendor\App` becomes
// `Software\Wow6432Node\Vendor\App`. A path that already names the node does not get it twice, and
// `Software\Classes\.txt`, keys outside `Software` and the user's hive stay where they are.
const ViewCase kViewCases[] = {
    {"SoftwareKey", kLM, L"Software\\Vendor\\App", L"Software\\Wow6432Node\\Vendor\\App"},
    {"AnyCase", kLM, L"SOFTWARE\\Vendor", L"software\\wow6432node\\vendor"},
    {"SoftwareItself", kLM, L"Software", L"Software\\Wow6432Node"},
    {"AlreadyWow", kLM, L"Software\\Wow6432Node\\X", L"Software\\Wow6432Node\\X"},
    {"Classes", kLM, L"Software\\Classes\\.txt", L"Software\\Classes\\.txt"},
    {"OutsideSoftware", kLM, L"System\\CurrentControlSet", L"System\\CurrentControlSet"},
    {"CurrentUser", kCU, L"Software\\Vendor", L"Software\\Vendor"},
};

INSTANTIATE_TEST_SUITE_P(Keys, RegistryView, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(RegistryTest, BothViewsAreOneOnA32BitRoot) {
  Write(SystemReg(), "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n");
  auto reg = Open();
  ASSERT_TRUE(reg->SetValue(kLM, L"Software\\Vendor", L"v", RegValue::Dword(1), RegView::Wow32));
  EXPECT_EQ(reg->QueryValue(kLM, L"Software\\Vendor", L"v"), RegValue::Dword(1));
  // The 32-bit view must not leave a `Wow6432Node` behind on a root where it has no meaning.
  EXPECT_FALSE(reg->KeyExists(kLM, L"Software\\Wow6432Node"));
}

TEST_F(RegistryTest, ChangedKeysTakeTheTimeOthersKeepTheirs) {
  Write(SystemReg(), kMachine64 + "\n[Kept] 1234\n#time=abc\n\"v\"=\"1\"\n\n[Old] 1234\n#time=abc\n\"v\"=\"1\"\n" +
                         "\n[Pruned] 1234\n\"v\"=\"1\"\n\"w\"=\"2\"\n");
  auto reg = Open();
  ASSERT_TRUE(reg->SetValue(kLM, L"New", L"v", RegValue::Dword(1)));
  // `New` was set before the clock moves and the other two change after it, so the file must show
  // two different times: each key takes the time of its own change, not that of the save.
  clock_->Set(1700000100);
  ASSERT_TRUE(reg->SetValue(kLM, L"Old", L"w", RegValue::Dword(2)));
  ASSERT_TRUE(reg->DeleteValue(kLM, L"Pruned", L"v"));
  ASSERT_TRUE(reg->Flush());
  const std::string text = Read(SystemReg());
  EXPECT_NE(text.find("\n[Kept] 1234\n#time=abc\n\"v\"=\"1\"\n"), std::string::npos) << text;
  // `#time` counts units of 100 ns since 1601, in hex: (1700000000 + 11644473600) * 10,000,000 is
  // 1da1747c66d0000. The keys changed 100 seconds later have 1,000,000,000 more, 1da17480207ca00.
  EXPECT_NE(text.find("\n[New] 1700000000\n#time=1da1747c66d0000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[Old] 1700000100\n#time=1da17480207ca00\n\"v\"=\"1\"\n"), std::string::npos) << text;
  // Deleting a value also counts as a change of its key, and the key gains the `#time` line it did
  // not have before.
  EXPECT_NE(text.find("\n[Pruned] 1700000100\n#time=1da17480207ca00\n\"w\"=\"2\"\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, FileStaysAsciiAndKeepsEveryCharacter) {
  auto reg = Open();
  // Mixes what the file has to escape: characters beyond ASCII, one of them a surrogate pair in
  // UTF-16, and quotes, backslash, brackets and control characters, which could be taken for the
  // file's own syntax.
  const std::wstring text = L"\u00e9\u65e5\U0001F600 \"q\" \\ [x] \t\x1b end";
  ASSERT_TRUE(reg->SetValue(kCU, L"Software\\\u00c9t\u00e9 [1]", L"N\u00e4me \"1\"", RegValue::String(text)));
  ASSERT_TRUE(reg->Flush());
  const std::string file = Read(UserReg());
  // The cast matters where char is signed: a byte such as 0xe9 would be negative there, and the
  // comparison would pass for every byte.
  EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // Asks with other case for the letters beyond ASCII, so the escaped names must also compare
  // without case once they are read back.
  EXPECT_EQ(Open()->QueryValue(kCU, L"software\\\u00e9t\u00e9 [1]", L"n\u00c4me \"1\""), RegValue::String(text));
}

// ---- Value conversions ----

struct StringCase {
  const char* title;
  RegValue value;
  std::optional<std::wstring> text;
};

class RegValueString : public ::testing::TestWithParam<StringCase> {};

TEST_P(RegValueString, AsString) { EXPECT_EQ(GetParam().value.asString(), GetParam().text); }

// The data is UTF-16 with the low byte first, and the `s` suffix keeps the zero bytes that would
// otherwise end the literal. Text stops at the first null unit or at the end of the data, and a
// last odd byte is dropped: the three bytes `A\0B` give "A", and a single byte gives an empty
// string. Types other than the two string types give no text, which is not the same as empty text.
const StringCase kStringCases[] = {
    {"Terminated", RegValue::String(L"abc"), L"abc"},
    {"Expand", RegValue::String(L"%x%", plat::REG_EXPAND_SZ), L"%x%"},
    {"NoTerminator", {plat::REG_SZ, "A\0B\0"s}, L"AB"},
    {"TerminatorCutToOneByte", {plat::REG_SZ, "A\0B\0\0"s}, L"AB"},
    {"OddWithoutTerminator", {plat::REG_SZ, "A\0B"s}, L"A"},
    {"EmbeddedNull", {plat::REG_SZ, "A\0\0\0B\0\0\0"s}, L"A"},
    {"NoData", {plat::REG_SZ, ""}, L""},
    {"OneByte", {plat::REG_SZ, "A"}, L""},
    {"Long", RegValue::String(std::wstring(100000, L'x')), std::wstring(100000, L'x')},
    {"Binary", {plat::REG_BINARY, "A\0\0\0"s}, std::nullopt},
    {"Multi", RegValue::MultiString({L"a"}), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Data, RegValueString, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(RegValue, DwordOnlyWithFourBytes) {
  // The lowest byte comes first, as in Windows' own data.
  EXPECT_EQ(RegValue::Dword(0x12345678).data, "\x78\x56\x34\x12");
  EXPECT_EQ(RegValue::Dword(0x12345678).asDword(), 0x12345678u);
  // Three or five bytes are not cut or padded to a number, and four bytes under another type are
  // not one either.
  EXPECT_EQ((RegValue{plat::REG_DWORD, "\x01\x02\x03"}).asDword(), std::nullopt);
  EXPECT_EQ((RegValue{plat::REG_DWORD, "\x01\x02\x03\x04\x05"}).asDword(), std::nullopt);
  EXPECT_EQ((RegValue{plat::REG_BINARY, "\x01\x02\x03\x04"}).asDword(), std::nullopt);
}

TEST(RegValue, MultiStrings) {
  using List = std::vector<std::wstring>;
  // Each string ends with a null unit and one more ends the list: 8 bytes for "one", 4 for the
  // second string and 2 for the end, 14 in all.
  EXPECT_EQ(RegValue::MultiString({L"one", L"\u00e9"}).data, "o\0n\0e\0\0\0\xe9\0\0\0\0\0"s);
  EXPECT_EQ(RegValue::MultiString({L"one", L"\u00e9"}).asMultiString(), (List{L"one", L"\u00e9"}));
  EXPECT_EQ(RegValue::MultiString({}).asMultiString(), List{});
  // An empty string within the data would read as the end of the list, so it is left out, and "b"
  // stays reachable.
  EXPECT_EQ(RegValue::MultiString({L"a", L"", L"b"}).asMultiString(), (List{L"a", L"b"}));
  // The last string lacks its null and the list its end, yet "b" still counts.
  EXPECT_EQ((RegValue{plat::REG_MULTI_SZ, "a\0\0\0b\0"s}).asMultiString(), (List{L"a", L"b"}));
  // Here the empty string stands in the data itself, so the list ends there and "b" is not read.
  EXPECT_EQ((RegValue{plat::REG_MULTI_SZ, "a\0\0\0\0\0b\0\0\0"s}).asMultiString(), List{L"a"});
  EXPECT_EQ(RegValue::String(L"a").asMultiString(), std::nullopt);
}

}  // namespace
