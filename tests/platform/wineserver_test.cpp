// The registry while a wineserver serves the machine root: our changes are
// handed to the server, which keeps them through its saves and its end, and
// a later change Wine makes stands. Tested with a stand-in for the server,
// and with the real wineserver on a prefix made by wineboot where Wine is
// installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/held_changes.h"
#include "platform/machine_root.h"
#include "platform/notices.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wineserver.h"
#include "support/temp_root.h"
#include "support/scoped_environment.h"
#include "support/wine_prefix.h"
#include "support/wineserver_end.h"
#include "support/wineserver_standin.h"

namespace fs = std::filesystem;
using plat::HiveId;
using plat::RegValue;
using testing_support::WinePrefix;
using testing_support::WineserverStandIn;

namespace {

constexpr wchar_t kProduct[] = L"Software\\Kestrane\\Quenlo";
// The key the real-server tests change, as we name it and as `wine reg` does.
constexpr wchar_t kProbe[] = L"Software\\Kestrane\\Probe";
const std::string kProbeKey = "HKCU\\Software\\Kestrane\\Probe";

// What a save on a real prefix is given: Wine's programs start slowly on a
// busy machine.
constexpr std::chrono::seconds kWineWait{60};

// Our changes of one run: a new value, a changed one, a deleted one, a new
// key in HKLM and a deleted key.
void MakeChanges(plat::Registry& registry) {
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Machine ID", RegValue::String(L"m-42")));
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, L"Environment", L"TMP", RegValue::String(L"C:\\Scratch")));
  ASSERT_TRUE(registry.DeleteValue(HiveId::CurrentUser, L"Environment", L"TEMP"));
  ASSERT_TRUE(registry.CreateKey(HiveId::LocalMachine, L"Software\\Kestrane\\Quenlo\\Installed"));
  ASSERT_TRUE(registry.DeleteKey(HiveId::CurrentUser, L"Software\\Wine"));
}

void ExpectChanges(plat::Registry& registry) {
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"m-42"));
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, L"Environment", L"TMP"), RegValue::String(L"C:\\Scratch"));
  EXPECT_FALSE(registry.QueryValue(HiveId::CurrentUser, L"Environment", L"TEMP"));
  EXPECT_TRUE(registry.KeyExists(HiveId::LocalMachine, L"Software\\Kestrane\\Quenlo\\Installed"));
  EXPECT_FALSE(registry.KeyExists(HiveId::CurrentUser, L"Software\\Wine"));
  // What Wine wrote and we did not touch stays.
  EXPECT_EQ(registry.QueryValue(HiveId::LocalMachine, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                L"ProductName"),
            RegValue::String(L"Microsoft Windows 7"));
}

std::string ReadFile(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

// The hives as the next start of the program reads them.
void ExpectChangesOnDisk(const WinePrefix& prefix) {
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  ExpectChanges(fresh);
}

TEST(Wineserver, IsFoundFromThePrefixsDeviceAndInode) {
  WinePrefix prefix;
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
  {
    WineserverStandIn server(prefix.path());
    EXPECT_TRUE(plat::WineserverServes(prefix.path()));
    WinePrefix other;
    EXPECT_FALSE(plat::WineserverServes(other.path()));
  }
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
}

// A server started with another TMPDIR than ours is found (by the folder
// its process works in), and Wine's programs for the prefix are given its
// TMPDIR, so that they reach it rather than start a second server.
TEST(Wineserver, IsFoundWhateverTmpdirEitherSideWasStartedWith) {
  WinePrefix prefix;
  const fs::path serversTmp = fs::temp_directory_path();
  WineserverStandIn server(prefix.path());
  const std::string elsewhere = (serversTmp / "quenlo-other-tmp").string();
  for (const char* ours : {elsewhere.c_str(), "/nonexistent", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(ours ? ours : "(no TMPDIR)");
    testing_support::ScopedEnvironment tmp("TMPDIR", ours);
    const auto serving = plat::ServingWineserver(prefix.path());
    ASSERT_TRUE(serving);
    EXPECT_EQ(serving->tmpDir, serversTmp);
    const std::vector<std::string> environment = plat::WineEnvironment(prefix.path());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TMPDIR=" + serversTmp.string()), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "WINEPREFIX=" + prefix.path().string()),
              environment.end());
  }
}

// Our burst goes to the server, and the files are left to it (this
// program's readers take the tree in memory): the server's saves and its
// end keep the burst.
TEST(Wineserver, ChangesAreHandedToTheServerWhichKeepsThem) {
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  WineserverStandIn server(prefix.path());
  MakeChanges(registry);
  ASSERT_TRUE(registry.Flush());
  EXPECT_EQ(server.handOvers(), 2);  // one burst per hive
  ExpectChanges(registry);
  EXPECT_FALSE(plat::Registry(prefix.path() / "user.reg", prefix.path() / "system.reg")
                   .QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"));
  server.Save();
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
  server.End();
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
}

TEST(Wineserver, ChangesOfARunThatEndsFirstAreKeptByTheServer) {
  WinePrefix prefix;
  WineserverStandIn server(prefix.path());
  MakeChanges(prefix.root().root().registry());
  prefix.root().Reopen();  // the program ends (its last save hands the burst over) and starts again
  EXPECT_EQ(server.handOvers(), 2);
  server.End();
  prefix.root().Reopen();
  ExpectChanges(prefix.root().root().registry());
  ExpectChangesOnDisk(prefix);
}

// Once a Windows program has changed or removed what we changed, its change
// stands: ours is never put back over it.
TEST(Wineserver, AWindowsProgramsLaterChangeStands) {
  using Kind = plat::HeldChange::Kind;
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  WineserverStandIn server(prefix.path());
  MakeChanges(registry);
  ASSERT_TRUE(registry.Flush());
  server.Change(HiveId::CurrentUser, {Kind::SetValue, kProduct, L"Machine ID", RegValue::String(L"wine's")});
  server.Change(HiveId::CurrentUser, {Kind::DeleteValue, L"Environment", L"TMP", {}});
  server.Change(HiveId::LocalMachine, {Kind::DeleteKey, L"Software\\Kestrane\\Quenlo\\Installed", {}, {}});
  server.Save();
  const auto expectWines = [](plat::Registry& r) {
    EXPECT_EQ(r.QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"wine's"));
    EXPECT_FALSE(r.QueryValue(HiveId::CurrentUser, L"Environment", L"TMP"));
    EXPECT_FALSE(r.KeyExists(HiveId::LocalMachine, L"Software\\Kestrane\\Quenlo\\Installed"));
  };
  expectWines(registry);
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, L"Software\\Other", L"v", RegValue::Dword(1)));
  prefix.root().Reopen();  // a later burst of ours, and our end
  server.Save();
  server.End();
  prefix.root().Reopen();
  expectWines(prefix.root().root().registry());
  EXPECT_EQ(prefix.root().root().registry().QueryValue(HiveId::CurrentUser, L"Software\\Other", L"v"),
            RegValue::Dword(1));
}

// A burst the server does not answer for in time stays unsaved: Flush says
// so, and the next try hands it over again (guarded, which never undoes a
// later change if it had arrived after all).
TEST(Wineserver, ABurstTheServerDoesNotAnswerForIsHandedOverAtTheNextTry) {
  struct Unanswering : plat::WineserverHandOver {
    plat::HandOverAnswer HandOver(const fs::path&, HiveId, const plat::HeldChanges& burst,
                                  const plat::HandOverTime&) override {
      return {std::vector<plat::ChangeFate>(burst.size(), plat::ChangeFate::kUnanswered), L"no answer"};
    }
  } unanswering;
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  WineserverStandIn server(prefix.path());
  plat::WineserverHandOver* standIn = plat::SetWineserverHandOver(&unanswering);
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Machine ID", RegValue::String(L"m-42")));
  EXPECT_EQ(registry.Save(HiveId::CurrentUser, std::chrono::seconds(5)), plat::Registry::SaveOutcome::kWaiting);
  plat::SetWineserverHandOver(standIn);
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Scan ID", RegValue::String(L"s-1")));
  EXPECT_TRUE(registry.Flush());
  EXPECT_EQ(server.handOvers(), 1);
  server.End();
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"m-42"));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Scan ID"), RegValue::String(L"s-1"));
}

// Stands in front of the disk and notes every hive file this process
// replaces; the server's periodic save can be made to land just before our
// rename, between our reading and our replacing.
class HiveRewrites final : public plat::FileFaults {
 public:
  explicit HiveRewrites(std::function<void()> atRename = {})
      : atRename_(std::move(atRename)), previous_(plat::SetFileFaults(this)) {}
  ~HiveRewrites() override { plat::SetFileFaults(previous_); }
  int Before(plat::FileStep step, const fs::path& target) override {
    if (step == plat::FileStep::Rename && (target.filename() == "user.reg" || target.filename() == "system.reg")) {
      ++count_;
      if (atRename_) atRename_();
    }
    return 0;
  }
  int count() const { return count_; }

 private:
  std::function<void()> atRename_;
  plat::FileFaults* previous_;
  std::atomic<int> count_{0};
};

// While the server serves the root, it alone writes the hive files: a
// Windows program's change it saves between our steps is never replaced by
// an older tree of ours plus our burst, and its next save holds both.
TEST(Wineserver, WhileTheServerServesTheHiveFilesAreLeftToIt) {
  using Kind = plat::HeldChange::Kind;
  WinePrefix prefix;
  plat::Registry& registry = prefix.root().root().registry();
  WineserverStandIn server(prefix.path());
  HiveRewrites rewrites([&server] { server.Save(); });
  server.Change(HiveId::CurrentUser, {Kind::SetValue, L"Software\\Windows Program", L"w", RegValue::Dword(7)});
  MakeChanges(registry);
  ASSERT_TRUE(registry.Flush());
  EXPECT_EQ(rewrites.count(), 0);
  ExpectChanges(registry);
  server.Save();
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, L"Software\\Windows Program", L"w"), RegValue::Dword(7));
  ExpectChanges(registry);
  ExpectChangesOnDisk(prefix);
  EXPECT_EQ(rewrites.count(), 0);
  server.End();
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"After", RegValue::Dword(1)));
  ASSERT_TRUE(registry.Flush());  // no server any more: written
  EXPECT_EQ(rewrites.count(), 1);
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, L"Software\\Windows Program", L"w"), RegValue::Dword(7));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"After"), RegValue::Dword(1));
}

// Changes Wine may not hold exactly, beside good ones.
struct AwkwardChange {
  const char* title;
  std::wstring key;
  std::wstring name;
  RegValue value;
};

std::vector<AwkwardChange> AwkwardChanges() {
  return {
      {"a line break in a key", L"Software\\Kestrane\\Line\nBreak", L"v", RegValue::Dword(1)},
      {"a one-byte string", L"Software\\Kestrane\\Odd", L"one", RegValue{plat::REG_SZ, "A"}},
      {"a null in a name", L"Software\\Kestrane\\Odd", std::wstring(L"nul\0name", 8), RegValue::Dword(3)},
  };
}

// Each stays held, waiting for the server's end (Flush and Save say so), while
// the good values made before and after it reach the server; once the
// server has ended, the next save writes them all.
TEST(Wineserver, AChangeWineCannotImportWaitsForTheServersEndWithoutHoldingBackTheOthers) {
  for (const AwkwardChange& awkward : AwkwardChanges()) {
    SCOPED_TRACE(awkward.title);
    WinePrefix prefix;
    plat::Registry& registry = prefix.root().root().registry();
    WineserverStandIn server(prefix.path());
    ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Before", RegValue::Dword(1)));
    ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, awkward.key, awkward.name, awkward.value));
    ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"After", RegValue::Dword(2)));
    EXPECT_FALSE(registry.Flush());
    EXPECT_EQ(registry.Save(HiveId::CurrentUser, std::chrono::seconds(5)),
              plat::Registry::SaveOutcome::kUntilServerEnds);
    EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, awkward.key, awkward.name), awkward.value);
    server.Save();
    {
      plat::Registry serverSaved(prefix.path() / "user.reg", prefix.path() / "system.reg");
      EXPECT_EQ(serverSaved.QueryValue(HiveId::CurrentUser, kProduct, L"Before"), RegValue::Dword(1));
      EXPECT_EQ(serverSaved.QueryValue(HiveId::CurrentUser, kProduct, L"After"), RegValue::Dword(2));
      EXPECT_FALSE(serverSaved.QueryValue(HiveId::CurrentUser, awkward.key, awkward.name));
    }
    server.End();
    EXPECT_TRUE(registry.Flush());
    plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
    EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"After"), RegValue::Dword(2));
    EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, awkward.key, awkward.name), awkward.value);
  }
}

// A change Wine refuses (the hand-over program answers that it failed)
// holds back none of the others, which the server takes in the same run,
// and is never handed to the server again: it waits for the server's end
// (every save says so at once, running Wine no more) and is written then.
TEST(Wineserver, AChangeWineRefusesHoldsBackNoneOfTheOthersAndWaitsForTheServersEnd) {
  struct RefusingOne : plat::WineserverHandOver {
    WineserverStandIn* server = nullptr;
    int handOvers = 0;
    plat::HandOverAnswer HandOver(const fs::path& prefix, HiveId hive, const plat::HeldChanges& burst,
                                  const plat::HandOverTime& time) override {
      ++handOvers;
      plat::HeldChanges others;
      burst.ForEach([&](const plat::HeldChange& change) {
        if (change.name != L"Refused") others.Add(change);
      });
      const plat::HandOverAnswer taken = server->HandOver(prefix, hive, others, time);
      plat::HandOverAnswer answer{{}, L"error 5"};
      size_t at = 0;
      burst.ForEach([&](const plat::HeldChange& change) {
        answer.fates.push_back(change.name == L"Refused" ? plat::ChangeFate::kFailed : taken.fates.at(at++));
      });
      return answer;
    }
  } refusing;
  WinePrefix prefix;
  plat::Registry registry(prefix.path() / "user.reg", prefix.path() / "system.reg", std::chrono::hours(1));
  WineserverStandIn server(prefix.path());
  refusing.server = &server;
  plat::WineserverHandOver* standIn = plat::SetWineserverHandOver(&refusing);
  for (uint32_t i = 0; i < 16; ++i) {
    ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Good" + std::to_wstring(i), RegValue::Dword(i)));
    if (i == 11) { ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kProduct, L"Refused", RegValue::Dword(1))); }
  }
  EXPECT_EQ(registry.Save(HiveId::CurrentUser, std::chrono::seconds(30)), plat::Registry::SaveOutcome::kUntilServerEnds);
  EXPECT_EQ(refusing.handOvers, 1);
  EXPECT_EQ(registry.Save(HiveId::CurrentUser, std::chrono::seconds(30)), plat::Registry::SaveOutcome::kUntilServerEnds);
  EXPECT_EQ(refusing.handOvers, 1);  // not sent again
  server.Save();
  {
    plat::Registry serverSaved(prefix.path() / "user.reg", prefix.path() / "system.reg");
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(serverSaved.QueryValue(HiveId::CurrentUser, kProduct, L"Good" + std::to_wstring(i)), RegValue::Dword(i));
    EXPECT_FALSE(serverSaved.QueryValue(HiveId::CurrentUser, kProduct, L"Refused"));
  }
  EXPECT_EQ(registry.QueryValue(HiveId::CurrentUser, kProduct, L"Refused"), RegValue::Dword(1));
  plat::SetWineserverHandOver(standIn);
  server.End();
  EXPECT_TRUE(registry.Flush(std::chrono::seconds(30)));
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Refused"), RegValue::Dword(1));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Good15"), RegValue::Dword(15));
}

// What the end cannot save while the server serves (a change Wine cannot
// take) is kept in the hive's journal at once, without waiting out the
// end's time; the next start takes it back and saves it once the server
// has ended, but for a value a Windows program changed meanwhile, whose
// change stands; the journal goes once nothing is held.
TEST(Wineserver, WhatTheEndCannotSaveIsKeptAndSavedAtTheNextStartUnlessChangedSince) {
  using Kind = plat::HeldChange::Kind;
  using std::chrono::milliseconds;
  WinePrefix prefix;
  const fs::path journal = prefix.path() / "user.reg.journal";
  const std::wstring odd = L"Software\\Kestrane\\Odd\nKey";  // a line break: Wine cannot take it
  WineserverStandIn server(prefix.path());
  {
    plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", std::chrono::hours(1));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, odd, L"Kept", RegValue::Dword(1)));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, odd, L"Theirs later", RegValue::Dword(2)));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProduct, L"Taken", RegValue::Dword(3)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ours.FlushAll(), plat::Registry::FinalSave::kKeptForLater);
    EXPECT_LT(std::chrono::steady_clock::now() - start, plat::Registry::kFinalSaveWait / 2);
    EXPECT_TRUE(fs::is_regular_file(journal));
  }
  server.Change(HiveId::CurrentUser, {Kind::SetValue, odd, L"Theirs later", RegValue::Dword(9)});
  server.End();
  {
    plat::Registry next(prefix.path() / "user.reg", prefix.path() / "system.reg");
    EXPECT_TRUE(next.Flush());
    EXPECT_EQ(next.QueryValue(HiveId::CurrentUser, odd, L"Kept"), RegValue::Dword(1));
    EXPECT_EQ(next.QueryValue(HiveId::CurrentUser, odd, L"Theirs later"), RegValue::Dword(9));
  }
  EXPECT_FALSE(fs::exists(journal));
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, odd, L"Kept"), RegValue::Dword(1));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, odd, L"Theirs later"), RegValue::Dword(9));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Taken"), RegValue::Dword(3));
}

// The journal of a run that ended before the server (which refused a
// change) is handed to the server that serves at the next start.
TEST(Wineserver, AJournalIsHandedToTheServerThatServesAtTheNextStart) {
  WinePrefix prefix;
  const fs::path journal = prefix.path() / "user.reg.journal";
  {
    struct Refusing : plat::WineserverHandOver {
      plat::HandOverAnswer HandOver(const fs::path&, HiveId, const plat::HeldChanges& burst,
                                    const plat::HandOverTime&) override {
        return {std::vector<plat::ChangeFate>(burst.size(), plat::ChangeFate::kFailed), L"error 5"};
      }
    } refusing;
    WineserverStandIn first(prefix.path());
    plat::WineserverHandOver* standIn = plat::SetWineserverHandOver(&refusing);
    {
      plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", std::chrono::hours(1));
      ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProduct, L"Machine ID", RegValue::String(L"m-42")));
      EXPECT_EQ(ours.FlushAll(), plat::Registry::FinalSave::kKeptForLater);
    }
    plat::SetWineserverHandOver(standIn);
  }  // the server ends after the program
  ASSERT_TRUE(fs::is_regular_file(journal));
  WineserverStandIn server(prefix.path());
  {
    plat::Registry next(prefix.path() / "user.reg", prefix.path() / "system.reg", std::chrono::hours(1));
    EXPECT_TRUE(next.Flush());
    EXPECT_EQ(server.handOvers(), 1);
  }
  EXPECT_FALSE(fs::exists(journal));
  server.End();
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"m-42"));
}

// A stopped server takes no burst: every flush ends within its caller's
// time (the delayed save's hand-over under way included) and fails, the
// changes stay held and are handed over once the server goes on; and the
// registry's destruction stays within its own bound.
TEST(Wineserver, AStuckServerHoldsNoFlushLongerThanItsCallersTime) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  const auto took = [](const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  };
  constexpr milliseconds kSlack{3000};  // a busy machine's scheduling
  // Notices come from the delayed save's thread as well as from this one.
  static std::mutex noticesLock;
  static std::vector<std::wstring> notices;
  notices.clear();
  plat::SetNoticeSink([](std::wstring_view line) {
    std::lock_guard guard(noticesLock);
    notices.emplace_back(line);
  });
  WinePrefix prefix;
  WineserverStandIn server(prefix.path());
  server.Pause();
  std::optional<plat::Registry> registry;
  registry.emplace(prefix.path() / "user.reg", prefix.path() / "system.reg", milliseconds(20), milliseconds(1000));
  ASSERT_TRUE(registry->SetValue(HiveId::CurrentUser, kProduct, L"Machine ID", RegValue::String(L"m-42")));
  std::this_thread::sleep_for(milliseconds(100));  // the delayed save is handing the burst over
  EXPECT_LT(took([&] { EXPECT_FALSE(registry->Flush()); }), milliseconds(1000) + kSlack);
  EXPECT_LT(took([&] { EXPECT_NE(registry->FlushAll(milliseconds(2000)), plat::Registry::FinalSave::kSaved); }),
            milliseconds(2000) + kSlack);
  EXPECT_EQ(registry->QueryValue(HiveId::CurrentUser, kProduct, L"Machine ID"), RegValue::String(L"m-42"));
  EXPECT_EQ(server.handOvers(), 0);
  {
    std::lock_guard guard(noticesLock);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find(L"user.reg"), std::wstring::npos) << notices.back();
  }
  server.Resume();
  EXPECT_EQ(registry->FlushAll(std::chrono::seconds(30)), plat::Registry::FinalSave::kSaved);
  EXPECT_EQ(server.handOvers(), 1);
  server.Pause();
  ASSERT_TRUE(registry->SetValue(HiveId::CurrentUser, kProduct, L"Scan ID", RegValue::String(L"s-1")));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_LT(took([&] { registry.reset(); }), plat::Registry::kFinalSaveWait + kSlack);
  server.Resume();
  plat::SetNoticeSink(nullptr);
}

TEST(Wineserver, WithoutAServerTheFilesAreWritten) {
  WinePrefix prefix;
  MakeChanges(prefix.root().root().registry());
  ASSERT_TRUE(prefix.root().root().registry().Flush());
  ExpectChangesOnDisk(prefix);
}

// A prefix made by wineboot in a temporary folder, with a temporary home
// (wineboot links the profile's folders into it), served by a persistent
// wineserver, as a user's prefix is while Windows programs run.
class BootedPrefix {
 public:
  BootedPrefix() {
    std::string pattern = (fs::temp_directory_path() / "quenlo-wineboot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    base_ = pattern;
    fs::create_directories(base_ / "home");
    fs::create_directories(path());
    // Booted, saved (the server writes the hives when it ends) and served again.
    booted_ = Run("wineserver -p") == 0 && Run("wineboot -i") == 0 &&
              Run("wine reg add 'HKCU\\Software\\Kestrane\\Doomed\\Sub' /v x /d 1 /f") == 0;
    EndServer();
    booted_ = booted_ && Run("wineserver -p") == 0;
    for (int i = 0; booted_ && i < 1000 && !plat::WineserverServes(path()); ++i) usleep(10000);
    booted_ = booted_ && plat::WineserverServes(path());
  }
  ~BootedPrefix() {
    if (base_.empty()) return;
    testing_support::RemoveWinePrefixFolder(path());
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  bool booted() const { return booted_; }
  fs::path path() const { return base_ / "prefix"; }
  // The server saves its copy of the hives and ends.
  void EndServer() {
    Run("wineserver -k");
    Run("wineserver -w");
  }
  // Runs a command for the prefix; its exit code, its output in `output`.
  // The output goes through a file: the server and the services Wine starts
  // keep their inherited descriptors open long after the command ends.
  int Run(const std::string& command, std::string* output = nullptr) const {
    const fs::path out = base_ / "output";
    const std::string line = testing_support::WineLocaleAssignments() + "HOME='" + (base_ / "home").string() + "' WINEPREFIX='" + path().string() +
                             "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= " + command + " > '" +
                             out.string() + "' 2>/dev/null < /dev/null";
    const int status = std::system(line.c_str());
    if (output) *output = ReadFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The values of a key as `wine reg query` lists them: "name type data" lines.
  std::string Query(const std::string& key) const {
    std::string listed;
    Run("wine reg query '" + key + "'", &listed);
    std::string compact;  // runs of blanks as one blank, no carriage returns
    for (char c : listed)
      if (c != '\r' && !(c == ' ' && (compact.empty() || compact.back() == ' ' || compact.back() == '\n')))
        compact += c;
    return compact;
  }

 private:
  fs::path base_;
  bool booted_ = false;
};

TEST(Wineserver, TheRealServerTakesOurBurstsAndKeepsItsNewerChanges) {
  if (std::system("command -v wine > /dev/null 2>&1 && command -v wineboot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Wine is not installed";
  BootedPrefix prefix;
  ASSERT_TRUE(prefix.booted());
  {
    plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", plat::Registry::kSaveDelay,
                        kWineWait);
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Ours", RegValue::String(L"kept \"quoted\" ünï")));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Changed", RegValue::Dword(1)));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Removed", RegValue::String(L"ours")));
    ASSERT_TRUE(ours.DeleteKey(HiveId::CurrentUser, L"Software\\Kestrane\\Doomed"));
    ASSERT_TRUE(ours.Flush());
    // Windows programs see the burst at once.
    const std::string seen = prefix.Query(kProbeKey);
    // (reg.exe writes its listing in the console's code page: the letters
    // beyond ASCII are checked in the hive below.)
    EXPECT_NE(seen.find("Ours REG_SZ kept \"quoted\" "), std::string::npos) << seen;
    EXPECT_NE(seen.find("Changed REG_DWORD 0x1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Removed REG_SZ ours"), std::string::npos) << seen;
    EXPECT_NE(prefix.Run("wine reg query 'HKCU\\Software\\Kestrane\\Doomed'"), 0);
    // Then Wine changes one of our values and removes another; we end first.
    ASSERT_EQ(prefix.Run("wine reg add '" + kProbeKey + "' /v Changed /t REG_DWORD /d 2 /f"), 0);
    ASSERT_EQ(prefix.Run("wine reg delete '" + kProbeKey + "' /v Removed /f"), 0);
  }
  prefix.EndServer();
  EXPECT_FALSE(plat::WineserverServes(prefix.path()));
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Ours"), RegValue::String(L"kept \"quoted\" ünï"));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Changed"), RegValue::Dword(2));
  EXPECT_FALSE(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Removed"));
  EXPECT_FALSE(fresh.KeyExists(HiveId::CurrentUser, L"Software\\Kestrane\\Doomed"));
  // And Wine reads back the same from the files its server saved.
  const std::string after = prefix.Query(kProbeKey);
  EXPECT_NE(after.find("Ours REG_SZ kept \"quoted\" "), std::string::npos) << after;
  EXPECT_NE(after.find("Changed REG_DWORD 0x2"), std::string::npos) << after;
  EXPECT_EQ(after.find("Removed"), std::string::npos) << after;
}

// On a real prefix, Wine's server answers for each change of a burst: the
// default value's deletion is confirmed (no Wine run at the next save), a
// value a Windows program wrote between our change and its hand-over keeps
// the program's data, and names Windows cannot hold are refused at once.
TEST(Wineserver, TheRealServerAnswersForEachChangeAndAWindowsProgramsLaterWriteStands) {
  if (std::system("command -v wine > /dev/null 2>&1 && command -v wineboot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Wine is not installed";
  BootedPrefix prefix;
  ASSERT_TRUE(prefix.booted());
  ASSERT_EQ(prefix.Run("wine reg add '" + kProbeKey + "' /ve /d byDefault /f"), 0);
  ASSERT_EQ(prefix.Run("wine reg add '" + kProbeKey + "' /v Theirs /d old /f"), 0);
  prefix.EndServer();  // the hives hold both; then served again
  ASSERT_EQ(prefix.Run("wineserver -p"), 0);
  for (int i = 0; i < 1000 && !plat::WineserverServes(prefix.path()); ++i) usleep(10000);
  ASSERT_TRUE(plat::WineserverServes(prefix.path()));
  {
    plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", std::chrono::hours(1), kWineWait);
    ASSERT_EQ(ours.QueryValue(HiveId::CurrentUser, kProbe, L""), RegValue::String(L"byDefault"));
    ASSERT_TRUE(ours.DeleteValue(HiveId::CurrentUser, kProbe, L""));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Theirs", RegValue::String(L"ours")));
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Ours", RegValue::String(L"o")));
    ASSERT_EQ(prefix.Run("wine reg add '" + kProbeKey + "' /v Theirs /d later /f"), 0);  // a Windows program
    EXPECT_EQ(ours.Save(HiveId::CurrentUser, kWineWait), plat::Registry::SaveOutcome::kHandedOver);
    EXPECT_EQ(ours.Save(HiveId::CurrentUser, kWineWait), plat::Registry::SaveOutcome::kNothingToSave);
    EXPECT_FALSE(ours.SetValue(HiveId::CurrentUser, kProbe, std::wstring(17000, L'n'), RegValue::Dword(1)));
    EXPECT_FALSE(ours.CreateKey(HiveId::CurrentUser, std::wstring(kProbe) + L"\\" + std::wstring(300, L'k')));
    const std::string seen = prefix.Query(kProbeKey);
    EXPECT_EQ(seen.find("byDefault"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Theirs REG_SZ later"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Ours REG_SZ o"), std::string::npos) << seen;
  }
  prefix.EndServer();
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_FALSE(fresh.QueryValue(HiveId::CurrentUser, kProbe, L""));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Theirs"), RegValue::String(L"later"));
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Ours"), RegValue::String(L"o"));
  EXPECT_FALSE(fs::exists(prefix.path() / "user.reg.journal"));
}

// Our side started with another TMPDIR than the server's: the running
// server is found, our burst reaches it (Windows programs see it at once)
// and no second server is started under our TMPDIR; the hive files are left
// to the server, whose end keeps the burst.
TEST(Wineserver, TheRealServerStartedUnderAnotherTmpdirTakesOurBurst) {
  if (std::system("command -v wine > /dev/null 2>&1 && command -v wineboot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Wine is not installed";
  BootedPrefix prefix;
  ASSERT_TRUE(prefix.booted());
  std::string pattern = (fs::temp_directory_path() / "quenlo-our-tmp-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path ourTmp = pattern;
  HiveRewrites rewrites;
  {
    testing_support::ScopedEnvironment tmp("TMPDIR", ourTmp.c_str());
    EXPECT_TRUE(plat::WineserverServes(prefix.path()));
    plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", plat::Registry::kSaveDelay,
                        kWineWait);
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, kProbe, L"Elsewhere", RegValue::String(L"found")));
    EXPECT_TRUE(ours.Flush(kWineWait));
  }
  EXPECT_EQ(rewrites.count(), 0);
  EXPECT_TRUE(fs::is_empty(ourTmp));  // no server of its own
  const std::string seen = prefix.Query(kProbeKey);
  EXPECT_NE(seen.find("Elsewhere REG_SZ found"), std::string::npos) << seen;
  prefix.EndServer();
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, kProbe, L"Elsewhere"), RegValue::String(L"found"));
  std::error_code ec;
  fs::remove_all(ourTmp, ec);
}

// On a real prefix, the line-break key, the one-byte string and the null in
// a name, each beside good values: the good ones reach Windows programs at
// once, the others wait (the flush says so); the program ends before the
// server, keeping them in the journal, and its next start writes them once
// the server has ended; and while it serves, we never replace a hive file.
TEST(Wineserver, TheRealServerTakesTheGoodChangesBesideOnesItCannotImport) {
  if (std::system("command -v wine > /dev/null 2>&1 && command -v wineboot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Wine is not installed";
  BootedPrefix prefix;
  ASSERT_TRUE(prefix.booted());
  HiveRewrites rewrites;
  const std::wstring good = L"Software\\Kestrane\\Good";
  const std::vector<AwkwardChange> awkward = AwkwardChanges();
  {
    plat::Registry ours(prefix.path() / "user.reg", prefix.path() / "system.reg", plat::Registry::kSaveDelay,
                        kWineWait);
    uint32_t n = 0;
    for (const AwkwardChange& change : awkward) {
      ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, good, L"Good" + std::to_wstring(n), RegValue::Dword(n)));
      ++n;
      ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, change.key, change.name, change.value));
    }
    ASSERT_TRUE(ours.SetValue(HiveId::CurrentUser, good, L"Last", RegValue::String(L"last")));
    EXPECT_FALSE(ours.Flush(kWineWait));
    const std::string seen = prefix.Query("HKCU\\Software\\Kestrane\\Good");
    EXPECT_NE(seen.find("Good0 REG_DWORD 0x0"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Good1 REG_DWORD 0x1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Good2 REG_DWORD 0x2"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Last REG_SZ last"), std::string::npos) << seen;
    EXPECT_EQ(prefix.Run("wine reg query 'HKCU\\Software\\Kestrane\\Odd' /v one"), 1);
    EXPECT_EQ(rewrites.count(), 0);
    for (const AwkwardChange& change : awkward)
      EXPECT_EQ(ours.QueryValue(HiveId::CurrentUser, change.key, change.name), change.value) << change.title;
    // The program ends before the server: what waits is kept in the journal.
    EXPECT_EQ(ours.FlushAll(kWineWait), plat::Registry::FinalSave::kKeptForLater);
  }
  EXPECT_TRUE(fs::is_regular_file(prefix.path() / "user.reg.journal"));
  prefix.EndServer();
  {
    plat::Registry next(prefix.path() / "user.reg", prefix.path() / "system.reg");  // the next start
    EXPECT_TRUE(next.Flush(kWineWait));
  }
  EXPECT_FALSE(fs::exists(prefix.path() / "user.reg.journal"));
  plat::Registry fresh(prefix.path() / "user.reg", prefix.path() / "system.reg");
  for (const AwkwardChange& change : awkward)
    EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, change.key, change.name), change.value) << change.title;
  EXPECT_EQ(fresh.QueryValue(HiveId::CurrentUser, good, L"Last"), RegValue::String(L"last"));
  const std::string after = prefix.Query("HKCU\\Software\\Kestrane\\Good");
  EXPECT_NE(after.find("Good2 REG_DWORD 0x2"), std::string::npos) << after;
}

}  // namespace
