// The restore point a clean begins with: when one is due, its progress
// steps, what is stored, and every way it can fail.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cleaner/tydra_app.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/restore_point.h"
#include "progress_recorder.h"
#include "support/cleaner_root.h"

using testing_support::CleanerRoot;

namespace {

// 2026-03-07 23:59:30 UTC, a Saturday.
constexpr int64_t kNow = 1772927970;

// System Restore that records its calls and fails on demand.
class FakeRestorePoints : public plat::RestorePoints {
 public:
  // These switches steer one failure each. A test sets them before the clean, and the methods
  // below read them on every call.
  bool available = true, beginFails = false, endFails = false;
  std::vector<std::string> calls;
  std::wstring description;

  bool Available() const override { return available; }
  // The call is recorded before the failure check, so a refused begin still shows up as "begin" in
  // the expected calls.
  std::optional<int64_t> Begin(std::wstring_view text) override {
    calls.push_back("begin");
    description = text;
    if (beginFails) return std::nullopt;
    // The number comes back through End and Remove, so "end 41" in a test proves that the clean
    // passed on the sequence Begin returned.
    return 41;
  }
  bool End(int64_t sequence) override {
    // Recorded even when endFails is set, because a failed end must be seen to come before the
    // removal.
    calls.push_back("end " + std::to_string(sequence));
    return !endFails;
  }
  bool Remove(int64_t sequence) override {
    calls.push_back("remove " + std::to_string(sequence));
    return true;
  }
};

class FakeFacts : public plat::HostMachineFacts {
 public:
  // The default is a version on which a point is made. Tests change the field between cleans, as
  // the app reads it through the shared pointer given to SetMachineFacts.
  plat::OsVersionFacts version{6, 1, 7601, L""};
  std::optional<plat::OsVersionFacts> OsVersion() const override { return version; }
};

using Step = testing_support::ProgressCall;

class RestorePointTest : public ::testing::Test {
 protected:
  // The fakes are installed before InitInstance, so nothing the app does from its start on can
  // reach the real clock, System Restore or version facts.
  void SetUp() override {
    plat::SetClock(clock);
    plat::SetRestorePoints(points);
    plat::SetMachineFacts(facts);
    app.InitInstance();
  }
  // The fakes sit in process-wide slots. Clearing them keeps the next test from running on this
  // test's objects.
  void TearDown() override {
    plat::SetMachineFacts(nullptr);
    plat::SetRestorePoints(nullptr);
    plat::SetClock(nullptr);
  }

  // Writes raw bytes without going through the app, so a test can store a time of the wrong
  // length.
  void Store(const std::string& bytes) {
    root.SetHkcuValue(tydra::kRestoreKey, tydra::kRestoreValue, plat::RegValue{plat::REG_BINARY, bytes});
  }
  // Gives nullopt when the value is missing, which the tests take as "no point was recorded". The
  // value's type is not compared, only its bytes.
  std::optional<std::string> Stored() {
    auto value = plat::Root().registry().QueryValue(plat::HiveId::CurrentUser, tydra::kRestoreKey, tydra::kRestoreValue);
    return value ? std::optional(value->data) : std::nullopt;
  }
  // The percents of the restore-point steps of one clean of mask 7.
  std::vector<int> Clean() {
    // This is the recorder's own list under a shorter name. Without clearing it, the percents of
    // an earlier clean would be counted again.
    calls.clear();
    // Mask 7 is 1 + 2 + 4, three categories in one clean. The same 7 comes back as the category of
    // the restore-point steps.
    app.CleanCategories(&testing_support::ProgressRecorder::Progress, nullptr, 7);
    std::vector<int> percents;
    // A clean also reports other statuses, such as its finish, so only the restore-point steps are
    // picked. The full list stays in calls for tests that look at the text or the last step.
    for (const Step& s : calls)
      if (s.status == TYDRA_CLEAN_RESTORE_POINT) percents.push_back(s.percent);
    return percents;
  }

  // Declared first so that it is built before the app and destroyed after it. The app works on
  // this root from InitInstance onwards.
  CleanerRoot root;
  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow);
  std::shared_ptr<FakeRestorePoints> points = std::make_shared<FakeRestorePoints>();
  std::shared_ptr<FakeFacts> facts = std::make_shared<FakeFacts>();
  tydra::CancelFlags cancel;
  // Takes the flags declared just above, which therefore have to be built first and outlive it.
  tydra::CTydraApp app{cancel};
  testing_support::ProgressRecorder recorder;
  // A reference into recorder, so recorder must be declared before it.
  std::vector<Step>& calls = recorder.calls;
};

// Gives a time in the form the registry value holds, so a case can be written as an offset from
// kNow: At(kNow - 3600) is one hour old.
std::string At(int64_t seconds) { return tydra::SystemTime::FromSeconds(seconds).ToBytes(); }

}  // namespace

TEST(SystemTime, SixteenBytesOfEightLittleEndianFields) {
  const tydra::SystemTime t = tydra::SystemTime::FromSeconds(kNow);
  // The length 16 must be given: the bytes contain zeros, and a string built from the bare literal
  // would end at the first one.
  EXPECT_EQ(t.ToBytes(), std::string("\xEA\x07\x03\x00\x06\x00\x07\x00\x17\x00\x3B\x00\x1E\x00\x00\x00", 16));
  EXPECT_EQ(t.ToSeconds(), kNow);
  EXPECT_EQ(tydra::SystemTime::FromBytes(t.ToBytes())->ToSeconds(), kNow);
  // One byte short (15) and one byte long (17) are both refused. Only the exact length is read as
  // a time.
  EXPECT_FALSE(tydra::SystemTime::FromBytes(t.ToBytes().substr(1)));
  EXPECT_FALSE(tydra::SystemTime::FromBytes(t.ToBytes() + "x"));
}

// Ages are compared in whole hours. 49 h is 176400 s and due; 60 s less is 176340 s, which is 48
// whole hours and not due. A stored time equal to now, or later than now, also counts as due, and
// so does a value of the wrong length.
TEST_F(RestorePointTest, APointIsDueFromFortyNineWholeHoursOrWhenTheClockWentBack) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    bool due;
  } cases[] = {
      {"nothing stored", std::nullopt, true},
      {"15 bytes", At(kNow - 3600).substr(0, 15), true},
      {"17 bytes", At(kNow - 3600) + "x", true},
      {"30 hours ago", At(kNow - 30 * 3600), false},
      {"48 h 59 min ago", At(kNow - 49 * 3600 + 60), false},
      {"exactly 49 h ago", At(kNow - 49 * 3600), true},
      {"this very second", At(kNow), true},
      {"an hour in the future", At(kNow + 3600), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleans that make a point sleep on this clock, so it is set again to keep each case's age
    // exact to the second.
    clock->Set(kNow);
    // The clean of the previous case may have stored its own time, which would hide the "nothing
    // stored" case.
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::kRestoreKey);
    if (c.stored) Store(*c.stored);
    // Asked before the clean, because a clean that makes a point stores a new time and so changes
    // the answer.
    EXPECT_EQ(app.IsRestorePointDue(), c.due);
    points->calls.clear();
    // Step 20 closes the restore-point phase whether or not a point was due. Steps 5, 10 and 15
    // come only with the making of one.
    EXPECT_EQ(Clean(), (c.due ? std::vector<int>{5, 10, 15, 20} : std::vector<int>{20}));
    EXPECT_EQ(points->calls, (c.due ? std::vector<std::string>{"begin", "end 41"} : std::vector<std::string>{}));
  }
}

TEST_F(RestorePointTest, AMadePointStoresItsTimeAndItsStepsCarryTheName) {
  EXPECT_EQ(Clean(), (std::vector<int>{5, 10, 15, 20}));
  for (const Step& s : calls) {
    if (s.status != TYDRA_CLEAN_RESTORE_POINT) continue;
    EXPECT_EQ(s.text, L"Before cleaning with Tydra");
    EXPECT_EQ(s.n, 0);
    // The category field carries the whole mask given to the clean, not a single category.
    EXPECT_EQ(s.category, 7);
  }
  EXPECT_EQ(points->description, L"Before cleaning with Tydra");
  // Stored after the half-second pause of System Restore.
  EXPECT_EQ(Stored(), At(kNow));
  // The pause is shorter than one second, so the stored time, which is compared in whole seconds,
  // is still kNow.
  EXPECT_EQ(clock->SleptMs(), 512);
  // The minute matters: a stored time equal to the current second counts as due, so a clean right
  // away would make another point. At 60 s of age it is not due and only step 20 is left.
  clock->Advance(60);
  EXPECT_EQ(Clean(), std::vector<int>{20});
}

// The percents show how far each failure got. With no System Restore or a refused version only 5
// precedes 20, a failed begin adds 10, and a failed end adds 15. In that last case the begun point
// is removed by its number, so none is left half made.
TEST_F(RestorePointTest, AFailedPointStoresNothingAndTheNextCleanTriesAgain) {
  const struct {
    const char* name;
    bool available, beginFails, endFails;
    plat::OsVersionFacts version;
    std::vector<int> percents;
    std::vector<std::string> calls;
  } cases[] = {
      {"no System Restore", false, false, false, {6, 1}, {5, 20}, {}},
      {"Windows 2000", true, false, false, {5, 0}, {5, 20}, {}},
      {"Windows Server 2003", true, false, false, {5, 2}, {5, 20}, {}},
      {"the begin fails", true, true, false, {6, 1}, {5, 10, 20}, {"begin"}},
      {"the end fails: the begun point goes", true, false, true, {6, 1}, {5, 10, 15, 20},
       {"begin", "end 41", "remove 41"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    points->available = c.available;
    points->beginFails = c.beginFails;
    points->endFails = c.endFails;
    facts->version = c.version;
    // The second round proves that the failure left the point due: it must go through the same
    // steps and calls again rather than skip to 20.
    for (int attempt = 0; attempt < 2; ++attempt) {
      points->calls.clear();
      EXPECT_EQ(Clean(), c.percents);
      EXPECT_EQ(points->calls, c.calls);
      EXPECT_FALSE(Stored());
    }
    // Whatever the point did, the clean went on to its end.
    EXPECT_EQ(calls.back().status, TYDRA_CLEAN_FINISHED);
  }
}

// Version 5.2 belongs to both Windows Server 2003 and 64-bit XP. The 32-bit root refuses it in the
// failure test, and here the same version passes once the root is 64-bit.
TEST_F(RestorePointTest, ThePointOfXpVistaAndAny64BitMachineIsMade) {
  for (plat::OsVersionFacts version : {plat::OsVersionFacts{5, 1}, plat::OsVersionFacts{6, 0}}) {
    // Removes the time stored by the round before, so that each version starts with a point due.
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::kRestoreKey);
    facts->version = version;
    EXPECT_EQ(Clean(), (std::vector<int>{5, 10, 15, 20}));
  }
  plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::kRestoreKey);
  facts->version = {5, 2};
  std::string system = root.RootContents().at("system.reg");
  // The marker is 11 characters long, as is its replacement. If it were missing, find would give
  // npos and replace would throw, so the test cannot go on with a 32-bit root unnoticed.
  system.replace(system.find("#arch=win32"), 11, "#arch=win64");
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the clean starts.
  std::ofstream(root.path() / "system.reg", std::ios::binary) << system;
  EXPECT_EQ(Clean(), (std::vector<int>{5, 10, 15, 20}));
}

// Only the first %s is replaced: "%s %s %n %d 100%" keeps its second %s and all that follows. The
// description is cut to 255 characters, so 5 of the name and 300 x become 5 and 250, while the
// progress text keeps all 305. With no point name the progress text is empty and the description
// falls back to the creating text.
TEST_F(RestorePointTest, ThePointsNameTakesTheProductOnlyForItsFirstPercentS) {
  const struct {
    const char* name;
    std::string file;
    std::wstring pointName, description;
  } cases[] = {
      {"stray formats stay as they are", "IDS_RES_POINT_NAME=%s %s %n %d 100%\n", L"Tydra %s %n %d 100%",
       L"Tydra %s %n %d 100%"},
      {"no name: the creating text", "IDS_CREATING_RESTORE_POINT=Creating %s's point %s\n", L"",
       L"Creating Tydra's point %s"},
      {"a long name is cut", "IDS_RES_POINT_NAME=%s" + std::string(300, 'x') + "\n",
       L"Tydra" + std::wstring(300, L'x'), L"Tydra" + std::wstring(250, L'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Root().registry().DeleteKey(plat::HiveId::CurrentUser, tydra::kRestoreKey);
    tydra::LanguageStrings texts(L"test.ini", [&](const std::wstring&) {
      return std::optional<std::string>("[RESOURCESTRING]\n" + c.file);
    });
    // The installed pointer refers to a local of this loop round, so it has to be taken back
    // before the round ends.
    tydra::InstallLanguageStrings(&texts);
    Clean();
    tydra::InstallLanguageStrings(nullptr);
    // The second progress call of the clean carries the point's name. at() throws if the clean
    // reported fewer than two.
    EXPECT_EQ(calls.at(1).text, c.pointName);
    EXPECT_EQ(points->description, c.description);
  }
}

TEST_F(RestorePointTest, TheMachineRootsPointIsACopyOfTheHives) {
  // Takes the fake away, so the machine root's own restore points are used and leave files that
  // can be read.
  plat::SetRestorePoints(nullptr);
  root.SetHkcuValue(L"Software\\Test", L"before", plat::RegValue::Dword(1));
  // Taken before the clean. The copies must match it, so they are made before the clean writes its
  // own changes, such as the stored time, to the registry.
  const auto before = root.RootContents();
  EXPECT_EQ(Clean(), (std::vector<int>{5, 10, 15, 20}));
  const auto point = root.path() / "restore-points" / "1";
  // Binary mode keeps line ends as they are, so the comparison is byte for byte.
  std::ifstream user(point / "user.reg", std::ios::binary), system(point / "system.reg", std::ios::binary);
  std::stringstream userBytes, systemBytes, description;
  userBytes << user.rdbuf();
  systemBytes << system.rdbuf();
  EXPECT_EQ(userBytes.str(), before.at("user.reg"));
  EXPECT_EQ(systemBytes.str(), before.at("system.reg"));
  description << std::ifstream(point / "point.txt").rdbuf();
  EXPECT_EQ(description.str(),
            "Description=Before cleaning with Tydra\r\nBegun=2026-03-07 23:59:30 UTC\r\nCompleted=2026-03-07 23:59:30 UTC\r\n");
  EXPECT_EQ(Stored(), At(kNow));
}
