/*
 * Checks how an uninstall task gets from a stored command to a finished removal: the command is
 * split or rewritten, the uninstaller is run and waited for, and the product then leaves both the
 * product list and the watch list or stays in both. The tables at the top cover the text functions
 * alone. The later tests write a shell script as the uninstaller, build a task from XML, run
 * start(), which blocks until the work is over, and compare state, notices and saved lists. Longer
 * runs are paced by marker files: the script writes "started" and "ended", the test writes "go".
 */
#include <gtest/gtest.h>

#include <future>

#include "base/settings.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "catalogue/uninstall_task.h"
#include "support/machine_fixture.h"
#include "task_fixture.h"

using namespace task_testing;

// The first blank does not simply end the file. A closing quote, a leading rundll32 in either
// spelling, or an unquoted .exe followed by parameters decides the split; where none applies, as
// with an unclosed quote or MsiExec without its extension, the whole text is the file.
TEST(UninstallCommandSplit, FollowsTheWindowsForms) {
  const struct {
    const wchar_t* command;
    const wchar_t* file;
    const wchar_t* parameters;
  } cases[] = {
      {L"\"C:\\Program Files\\App\\unins000.exe\" /SILENT", L"\"C:\\Program Files\\App\\unins000.exe\"", L"/SILENT"},
      {L"\"C:\\Program Files\\App\\unins000.exe\"", L"\"C:\\Program Files\\App\\unins000.exe\"", L""},
      {L"\"C:\\Program Files\\App\\unins000.exe /S", L"\"C:\\Program Files\\App\\unins000.exe /S", L""},
      {L"RunDll32\tsetupapi.dll,InstallHinfSection", L"RunDll32", L"setupapi.dll,InstallHinfSection"},
      {L"rundll32.exe advpack.dll,LaunchINFSection x.inf", L"rundll32.exe", L"advpack.dll,LaunchINFSection x.inf"},
      {L"C:\\Program Files\\App\\Uninstall.EXE", L"C:\\Program Files\\App\\Uninstall.EXE", L""},
      {L"C:\\Program Files\\App\\uninst.exe /S", L"\"C:\\Program Files\\App\\uninst.exe\"", L"/S"},
      {L"MsiExec /X{12345678-1234-1234-1234-123456789012}", L"MsiExec /X{12345678-1234-1234-1234-123456789012}",
       L""},
      {L"MsiExec.exe /X{1}", L"\"MsiExec.exe\"", L"/X{1}"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    const UninstallCommand split = SplitUninstallCommand(c.command);
    EXPECT_EQ(split.file, c.file) << ws2s(c.command);
    EXPECT_EQ(split.parameters, c.parameters) << ws2s(c.command);
  }
}

// A Windows Installer product's maintenance run becomes its removal, its
// other switches kept; nothing else changes.
TEST(UninstallRemovalCommand, TurnsTheMaintenanceRunIntoTheRemoval) {
  // The install switch is turned only when a braced code like this follows, directly or after a
  // blank. The switch must stand apart from the one before it, so /qn/I stays, and the program
  // itself must be msiexec: a folder called "My msiexec" does not count.
  const std::wstring code = L"{12345678-1234-1234-1234-123456789012}";
  const struct {
    std::wstring command;
    // Only the letter changes, and to a capital X: the slash or dash, blanks, tabs and later
    // switches are kept. Rows where this equals the command are those that must pass through
    // untouched.
    std::wstring removal;
  } cases[] = {
      {L"MsiExec.exe /I" + code, L"MsiExec.exe /X" + code},
      {L"MsiExec.exe /i" + code + L" /qn", L"MsiExec.exe /X" + code + L" /qn"},
      {L"msiexec /qb! -I " + code, L"msiexec /qb! -X " + code},
      {L"\"C:\\Windows\\System32\\MsiExec.exe\" /I" + code + L" REBOOT=R",
       L"\"C:\\Windows\\System32\\MsiExec.exe\" /X" + code + L" REBOOT=R"},
      {L"C:\\Windows\\system32\\msiexec.exe\t/I" + code, L"C:\\Windows\\system32\\msiexec.exe\t/X" + code},
      {L"MsiExec.exe /X" + code + L" /qn", L"MsiExec.exe /X" + code + L" /qn"},
      {L"MsiExec.exe /i C:\\setup.msi", L"MsiExec.exe /i C:\\setup.msi"},  // a package, not a product
      {L"MsiExec.exe /qn/I" + code, L"MsiExec.exe /qn/I" + code},
      {L"C:\\App\\setup.exe /I" + code, L"C:\\App\\setup.exe /I" + code},
      {L"\"C:\\My msiexec\\unins.exe\" /I" + code, L"\"C:\\My msiexec\\unins.exe\" /I" + code},
      {L"MsiExec.exe", L"MsiExec.exe"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemovalCommand(c.command), c.removal) << ws2s(c.command);
}

namespace {

constexpr wchar_t kProgram[] = L"C:\\Program Files\\App\\app.exe";
// Has a space and no quotes. Tests that pass it bare count on a path ending in .exe being taken
// whole; those that add parameters put the quotes around it themselves.
constexpr wchar_t kUninstaller[] = L"C:\\Program Files\\App\\unins000.exe";

// Starts each test with one product known to both lists and both files saved, so that a test can
// tell a rewritten file from an untouched one.
class UninstallTaskTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    seq = AddProduct(kProgram, true);
    {
      std::lock_guard guard(core().mutex());
      // One installed product, so that a removal shows as a step from 1 to 0.
      products().SetInstalledCount(1);
      // A fatal failure in SetUp keeps the test body from running, so no test goes on to compare
      // against a file that was never saved.
      ASSERT_TRUE(SaveProductListWithCheckSum(products()));
      ASSERT_TRUE(watchList().SaveWatchListWithCheckSum());
    }
    // Taken after the saves above; read any earlier, the copies would differ from the files even
    // when a task leaves them alone.
    productsFile = ReadHost(root.Host(products().GetFilePath()));
    watchFile = ReadHost(root.Host(watchList().GetFilePath()));
  }
  // An uninstall task of the product with this command.
  std::shared_ptr<WinUninstallTask> Task(const std::wstring& command) {
    auto task = std::make_shared<WinUninstallTask>(host());
    // The command goes into the XML as it is, without escaping, so it must not hold & or <.
    task->readXml(TaskXml::Parse("<productName>App</productName><uninstallString>" + ws2s(command) +
                                 "</uninstallString><sequence>" + std::to_string(seq) + "</sequence>")
                      .first());
    return task;
  }
  // Compares the saved files byte for byte and also looks into the lists in memory, since either
  // could change without the other. Record gives a sequence of 0 for a product that is no longer
  // listed.
  bool ListsUnchanged() {
    return ReadHost(root.Host(products().GetFilePath())) == productsFile &&
           ReadHost(root.Host(watchList().GetFilePath())) == watchFile && Record(seq).seq == seq &&
           watchList().FindBySequenceId(seq) != nullptr;
  }
  std::string Seq() const { return std::to_string(seq); }

  int32_t seq = 0;
  std::string productsFile, watchFile;
};

}  // namespace

TEST_F(UninstallTaskTest, SuccessDropsTheProductFromBothLists) {
  WriteInstaller(root, kUninstaller, "rm -f '" + root.Host(kProgram).string() + "'", 0);
  auto task = Task(std::wstring(L"\"") + kUninstaller + L"\" /SILENT /NORESTART");
  task->start();
  EXPECT_EQ(task->getState(), TaskComplete);
  // The closing 1 says that the product left the lists; a product that stays after a successful
  // run is reported with 0.
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"complete-uninstall " + Seq() + " 1"});
  // The script leaves its arguments beside itself, one to a line, which shows that the parameters
  // arrived as two arguments and not as one text.
  EXPECT_EQ(ReadHost(root.Host(std::wstring(kUninstaller) + L".args")), "/SILENT\n/NORESTART\n");
  {
    std::lock_guard guard(core().mutex());
    EXPECT_EQ(products().Find(seq), nullptr);
    EXPECT_EQ(products().GetInstalledCount(), 0);
    EXPECT_EQ(products().GetOutOfDateCount(), 0);
    EXPECT_EQ(watchList().FindBySequenceId(seq), nullptr);
  }
  // Both files were saved with their digests.
  ProductList saved;
  // Reads the file into a fresh list, so the check is about what was saved and not about what the
  // core holds in memory.
  EXPECT_TRUE(LoadProductListVerified(saved));
  EXPECT_EQ(saved.size(), 0u);
  EXPECT_TRUE(watchList().VerifyWatchListCheckSum());
  EXPECT_NE(ReadHost(root.Host(watchList().GetFilePath())), watchFile);
}

TEST_F(UninstallTaskTest, CountsNeverFallBelowZero) {
  {
    std::lock_guard guard(core().mutex());
    // Sets the counts out of step with the product that is still listed: taking one off either
    // would give -1.
    products().SetInstalledCount(0);
    products().SetOutOfDateCount(0);
  }
  WriteInstaller(root, kUninstaller, "", 0);
  auto task = Task(kUninstaller);
  task->start();
  EXPECT_EQ(task->getState(), TaskComplete);
  std::lock_guard guard(core().mutex());
  EXPECT_EQ(products().GetInstalledCount(), 0);
  EXPECT_EQ(products().GetOutOfDateCount(), 0);
}

TEST_F(UninstallTaskTest, FailuresKeepBothLists) {
  // The program is deleted before the script exits with 2, so the second case shows that the exit
  // code decides: both lists stay although the program's file is gone.
  WriteInstaller(root, kUninstaller, "rm -f '" + root.Host(kProgram).string() + "'", 2);
  const struct {
    std::wstring command;
    std::string text;
  } cases[] = {
      {L"", "Uninstall error: No Uninstall information is available for this product"},
      {kUninstaller, "Uninstall error: uninstaller exit code 2"},
      {L"C:\\Program Files\\App\\gone.exe /S",
       "Uninstall error: error 2: The system cannot find the file specified."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Notices pile up over the cases, and the comparison below is with the whole list.
    notices.Clear();
    auto task = Task(c.command);
    task->start();
    EXPECT_EQ(task->getState(), TaskError);
    // The 3 marks the error as one of an uninstall.
    EXPECT_EQ(notices.Lines(), std::vector<std::string>{"error " + Seq() + " 3 " + c.text});
    EXPECT_TRUE(ListsUnchanged());
  }
}

TEST_F(UninstallTaskTest, AProductWithoutAnElementStays) {
  {
    std::lock_guard guard(core().mutex());
    // Takes away only the watch list's half of the product. The uninstall still ends as complete,
    // but the record stays and the notice ends in 0.
    ASSERT_TRUE(watchList().RemoveElement(kProgram));
  }
  WriteInstaller(root, kUninstaller, "", 0);
  auto task = Task(kUninstaller);
  task->start();
  EXPECT_EQ(task->getState(), TaskComplete);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"complete-uninstall " + Seq() + " 0"});
  EXPECT_EQ(Record(seq).seq, seq);
}

// An uninstall whose product is gone already (its uninstaller ended after
// the last run's save) runs nothing and ends as done; while an Uninstall
// entry holds its command (of which a kept command may be a beginning),
// the uninstaller runs.
TEST_F(UninstallTaskTest, AProductWhoseUninstallEntryIsGoneEndsAsDone) {
  testing_support::MachineFixture machine(root);
  // An unrelated entry is needed here. Tests that add no Uninstall entry still see their
  // uninstaller run, so the product counts as gone only when there are entries and none holds its
  // command.
  machine.AddUninstallEntry(L"Other", {{L"UninstallString", testing_support::Sz(L"C:\\Other\\unins.exe")}});
  // Exit code 2 would turn the task into an error if the script ran, so a complete task shows that
  // it did not.
  WriteInstaller(root, kUninstaller, "", 2);
  const std::wstring command = std::wstring(L"\"") + kUninstaller + L"\" /S";
  const std::wstring ran = std::wstring(kUninstaller) + L".args";

  auto task = Task(command);
  task->start();
  EXPECT_EQ(task->getState(), TaskComplete);
  EXPECT_FALSE(plat::FileExists(ran));
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"complete-uninstall " + Seq() + " 1"});
  EXPECT_EQ(Record(seq).seq, 0);

  notices.Clear();
  // The entry's text starts with a blank and goes on past the kept command, and it is stored as
  // the quiet command; it must match all the same.
  machine.AddUninstallEntry(L"App", {{L"QuietUninstallString", testing_support::Sz(L" " + command + L" /NORESTART")}});
  // The first run dropped the product, so this task carries a sequence that is no longer listed.
  // The uninstaller runs nevertheless, and its error is reported under that number.
  task = Task(command);
  task->start();
  EXPECT_EQ(task->getState(), TaskError);
  EXPECT_TRUE(plat::FileExists(ran));
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"error " + Seq() + " 3 Uninstall error: uninstaller exit code 2"});
}

// An uninstaller that ends with success while its Uninstall entry still
// holds its command removed nothing: an error naming the product, and both
// lists stay.
TEST_F(UninstallTaskTest, AnEntryStillThereAfterTheUninstallerIsAnError) {
  // Exit code 0 alone would count as success; the entry added below is what turns this run into an
  // error.
  WriteInstaller(root, kUninstaller, "", 0);
  const std::wstring command = std::wstring(L"\"") + kUninstaller + L"\" /S";
  testing_support::MachineFixture(root).AddUninstallEntry(L"App",
                                                          {{L"UninstallString", testing_support::Sz(command)}});
  auto task = Task(command);
  task->start();
  EXPECT_EQ(task->getState(), TaskError);
  EXPECT_TRUE(plat::FileExists(std::wstring(kUninstaller) + L".args"));
  EXPECT_EQ(notices.Lines(),
            std::vector<std::string>{"error " + Seq() +
                                     " 3 Uninstall error: App is still installed: its uninstaller ended without "
                                     "removing it"});
  EXPECT_TRUE(ListsUnchanged());
}

// An uninstaller that says it started, waits for the test's "go", removes
// the program and says it ended.
void WriteWaitingUninstaller(testing_support::TempRoot& root, const std::string& program) {
  // The script runs in the host's shell and needs host paths, while Started and Ended look for the
  // same files by their Windows paths.
  const std::string folder = root.Host(L"C:\\Program Files\\App").string();
  // "ended" is written after the program is deleted, so once it exists the removal is done.
  // Without "go" the loop never finishes.
  WriteInstaller(root, kUninstaller,
                 ": > '" + folder + "/started'\nwhile [ ! -e '" + folder + "/go' ]; do sleep 0.02; done\nrm -f '" +
                     program + "'\n: > '" + folder + "/ended'",
                 0);
}

bool Started() { return plat::FileExists(L"C:\\Program Files\\App\\started"); }
bool Ended() { return plat::FileExists(L"C:\\Program Files\\App\\ended"); }

TEST_F(UninstallTaskTest, AStopLeavesTheUninstallerToFinishAndTheOutcomeStands) {
  WriteWaitingUninstaller(root, root.Host(kProgram).string());
  auto task = Task(kUninstaller);
  // start() blocks until the uninstaller ends, so it needs a thread of its own. The future's
  // destructor waits for that thread, and as it is declared after the task, the captured task
  // outlives the run.
  auto run = std::async(std::launch::async, [&] { task->start(); });
  ASSERT_TRUE(Eventually(Started));
  task->stop();
  EXPECT_EQ(task->getState(), TaskStopped);
  EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);  // the run waits on
  // Must return at once although "go" is not there yet; it only sets the stopped task back to in
  // progress.
  task->start();  // a start during the run starts no second uninstaller
  EXPECT_EQ(task->getState(), TaskInProgress);

  root.WriteFile(L"C:\\Program Files\\App\\go", "");
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(task->getState(), TaskComplete);
  // A single notice for the whole run: neither the stop nor the second start adds one.
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"complete-uninstall " + Seq() + " 1"});
  EXPECT_EQ(Record(seq).seq, 0);
}

// An uninstaller that hands the work over to a copy of itself and ends at
// once is judged when the copy has ended.
TEST_F(UninstallTaskTest, TheUninstallEndsWhenWhatTheUninstallerStartedHasEnded) {
  const std::string folder = root.Host(L"C:\\Program Files\\App").string();
  // The parenthesised part is the copy. It runs in the background with its input and output cut
  // off from the script, which writes "started" and exits at once; only the copy waits for "go"
  // and writes "ended".
  WriteInstaller(root, kUninstaller,
                 "( while [ ! -e '" + folder + "/go' ]; do sleep 0.02; done\nrm -f '" + root.Host(kProgram).string() +
                     "'\n: > '" + folder + "/ended' ) </dev/null >/dev/null 2>&1 &\n: > '" + folder + "/started'",
                 0);
  auto task = Task(kUninstaller);
  auto run = std::async(std::launch::async, [&] { task->start(); });
  ASSERT_TRUE(Eventually(Started));
  EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);  // the copy still works
  EXPECT_TRUE(notices.Lines().empty());
  root.WriteFile(L"C:\\Program Files\\App\\go", "");
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(task->getState(), TaskComplete);
  EXPECT_EQ(notices.Lines(), std::vector<std::string>{"complete-uninstall " + Seq() + " 1"});
}

// The program's exit while an uninstaller runs (the task in progress, or
// stopped by the user meanwhile): the uninstall is saved as stopped, the
// uninstaller is not ended and finishes by itself later.
class UninstallExitTest : public UninstallTaskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UninstallExitTest, AnExitLetsTheUninstallerRunOnAndSavesTheTaskStopped) {
  WriteWaitingUninstaller(root, root.Host(kProgram).string());
  auto task = Task(kUninstaller);
  // Here start() runs on one of the core's threads, so StopCore has to get that thread back while
  // the uninstaller is still waiting.
  core().GetTaskManager()->AddTasks({task});  // the scheduler starts it
  ASSERT_TRUE(Eventually(Started));
  if (GetParam()) task->stop();

  CRunCore::GetInstance()->StopCore();
  const std::string saved = plat::ReadWholeFile(DefaultTaskListPath()).value_or("");
  EXPECT_NE(saved.find("<task que=\"uninstall\" status=\"stopped\">"), std::string::npos) << saved;
  EXPECT_FALSE(core().GetTaskManager()->IsSchedulerRunning());
  // "go" has not been written, so StopCore returned without waiting for the uninstaller and
  // without letting it finish first.
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(ListsUnchanged());

  root.WriteFile(L"C:\\Program Files\\App\\go", "");
  // Shows that the exit did not end the uninstaller, and keeps the script from outliving the
  // test's folder.
  EXPECT_TRUE(Eventually(Ended));
  EXPECT_TRUE(notices.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Running, UninstallExitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "StoppedByTheUser" : "InProgress";
                         });

TEST_F(UninstallTaskTest, TheSequenceLooksUpTheProduct) {
  const std::wstring folderProgram = L"C:\\Program Files\\Other\\other.exe";
  root.WriteFile(folderProgram, "x");
  int32_t elementOnly = 0;
  {
    std::lock_guard guard(core().mutex());
    // Gives the watch list an element without a product record, for the case where only the
    // element can answer.
    auto element = watchList().CreateFileElement(folderProgram, true);
    element->SetUninstallString(L"C:\\Program Files\\Other\\uninst.exe /S");
    elementOnly = static_cast<int32_t>(element->GetSequenceNumber());
    // The product's element and record get different commands, so the result tells which of the
    // two was used.
    watchList().FindBySequenceId(seq)->SetUninstallString(L"from the element");
    ProductRecord* record = products().Find(seq);
    record->alternate.info.name = "App Suite";
    record->alternate.detailText2 = "C:\\Program Files\\App\\unins000.exe /x";
  }
  const struct {
    const char* name;
    // Runs before its row's lookup, and the changes last: once the second row has cleared the
    // record's command, it stays cleared for the rows after it.
    std::function<void()> change;
    int32_t seq;
    std::wstring productName, command;
  } cases[] = {
      {"the product record first", [] {}, seq, L"App Suite", L"C:\\Program Files\\App\\unins000.exe /x"},
      {"a record without a command takes the element's",
       [&] {
         std::lock_guard guard(core().mutex());
         products().Find(seq)->alternate.detailText2.clear();
       },
       seq, L"App Suite", L"from the element"},
      {"the watch list without a record", [] {}, elementOnly, L"", L"C:\\Program Files\\Other\\uninst.exe /S"},
      {"neither: unchanged", [] {}, 4242, L"kept", L"kept.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto task = std::make_shared<WinUninstallTask>(host());
    // No sequence is stored here, so the lookup comes from setSequence below. What it finds
    // replaces both texts, even with an empty name for the element without a record; only an
    // unknown number such as 4242 leaves them.
    task->readXml(TaskXml::Parse("<productName>kept</productName><uninstallString>kept.exe</uninstallString>").first());
    task->setSequence(std::to_string(c.seq));
    EXPECT_EQ(task->getSequenceId(), c.seq);
    EXPECT_EQ(task->getProductName(), c.productName);
    EXPECT_EQ(task->getUninstallString(), c.command);
  }
}

TEST_F(UninstallTaskTest, StoredTextsWinOverTheLookup) {
  auto task = std::make_shared<WinUninstallTask>(host());
  // The sequence stands before the texts here and after them in Task(); the stored texts win in
  // either order.
  task->readXml(TaskXml::Parse("<sequence>" + Seq() +
                               "</sequence><productName>M\xc3\xbcller Tool</productName>"
                               "<uninstallString>C:\\M\xc3\xbcller\\u.exe</uninstallString>")
                    .first());
  EXPECT_EQ(task->getSequenceId(), seq);
  EXPECT_EQ(task->getProductName(), L"M\u00fcller Tool");
  EXPECT_EQ(task->getTaskDescription(), "M\xc3\xbcller Tool");
  TaskXml xml;
  task->writeXml(xml.node());
  // The sequence is written last although it was read first, and the name goes back to the same
  // UTF-8 bytes it came from.
  EXPECT_EQ(xml.Text(), "<productName>M\xc3\xbcller Tool</productName><uninstallString>C:\\M\xc3\xbcller\\u.exe"
                        "</uninstallString><sequence>" + Seq() + "</sequence>");
  // A sequence with no digits is 0.
  task->setSequence("abc");
  EXPECT_EQ(task->getSequenceId(), 0);
}
