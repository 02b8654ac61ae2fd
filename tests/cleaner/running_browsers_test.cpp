// Running browsers: which processes count, ending every one of a name and
// waiting until they are gone, and the question before a clean.
#include <gtest/gtest.h>

#include <memory>

#include "cleaner/language.h"
#include "cleaner/running_browsers.h"
#include "support/fake_process_table.h"

namespace {

// The question callback is a plain function without a context argument, so its record and its
// answer have to live at namespace scope.
std::vector<int> questions;
char answer = 0;
char Ask(int reason) {
  questions.push_back(reason);
  // 0 refuses and 1 agrees, as the tests set it.
  return answer;
}

class RunningBrowsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so each one starts with no questions and a refusal.
    questions.clear();
    answer = 0;
    UseQuestionText("Close the running browsers now?");
  }
  // The strings object is destroyed with the fixture, after TearDown, so the installed pointer has
  // to go first.
  void TearDown() override { tydra::InstallLanguageStrings(nullptr); }
  // Can be called again within a test to swap the text. The loader keeps its own copy of the text,
  // so it does not depend on the caller's string.
  void UseQuestionText(const std::string& text) {
    strings = std::make_unique<tydra::LanguageStrings>(L"test.ini", [text](const std::wstring&) {
      return std::optional<std::string>("[RESOURCESTRING]\nIDS_CLOSE_BROWSERS_BEFORE_CLEAN=" + text + "\n");
    });
    tydra::InstallLanguageStrings(strings.get());
  }
  testing_support::FakeProcessTableScope processes;
  std::unique_ptr<tydra::LanguageStrings> strings;
};

// Names match without regard to case: three spellings of one name are used here, and both
// processes are ended in the order they were added.
TEST_F(RunningBrowsersTest, EveryProcessOfTheNameIsEndedAndAwaited) {
  const uint32_t first = processes->Add(L"chrome.exe", true, 3);
  const uint32_t second = processes->Add(L"Chrome.EXE");
  processes->Add(L"notepad.exe");
  EXPECT_TRUE(tydra::IsProcessRunning(L"CHROME.exe"));
  EXPECT_TRUE(tydra::TerminateProcessByName(L"chrome.exe"));
  EXPECT_EQ(processes->Ended(), (std::vector<uint32_t>{first, second}));
  // The first process was added with a 3 that makes it linger after being ended, so the wait has
  // to check more than once.
  EXPECT_GE(processes->isRunningCalls(), 4);  // it waited until the first had gone
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"notepad.exe"});
  EXPECT_FALSE(tydra::IsProcessRunning(L"chrome.exe"));
}

// One process that cannot be ended does not stop the others from being closed: firefox.exe goes,
// opera.exe stays, and the result is still false. An empty name is a failure, while a name that
// nobody runs is a success.
TEST_F(RunningBrowsersTest, FailuresAreReportedNotCountedAsClosed) {
  processes->Add(L"opera.exe", /*canEnd=*/false);
  processes->Add(L"firefox.exe");
  EXPECT_FALSE(tydra::CloseRunningBrowsers());
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"opera.exe"});
  EXPECT_FALSE(tydra::TerminateProcessByName(L""));
  EXPECT_TRUE(tydra::TerminateProcessByName(L"iexplore.exe"));  // none runs: nothing to end
  // opera.exe is still running here, so the false from IsProcessRunning comes from the list that
  // could not be read.
  processes->SetListFails(true);
  EXPECT_FALSE(tydra::TerminateProcessByName(L"opera.exe"));
  EXPECT_FALSE(tydra::IsProcessRunning(L"opera.exe"));
}

// The closing list is wider than the list that is looked for. This browser alone therefore
// triggers no question, but is ended when the browsers are closed.
TEST_F(RunningBrowsersTest, SeaMonkeyIsClosedButNotLookedFor) {
  processes->Add(L"seamonkey.exe");
  EXPECT_FALSE(tydra::AreBrowsersRunning());
  EXPECT_TRUE(tydra::CloseRunningBrowsers());
  EXPECT_TRUE(processes->Running().empty());
}

// The first argument is the number of Internet items found. The result says whether the clean may
// go on, so it is true both when nothing needed asking and when the user agreed; only a refusal
// gives false.
TEST_F(RunningBrowsersTest, TheCleanAsksOnlyWithInternetFindingsARunningBrowserAndAText) {
  processes->Add(L"firefox.exe");
  EXPECT_TRUE(tydra::CloseBrowsersBeforeClean(0, &Ask));  // the scan found no Internet item
  EXPECT_TRUE(questions.empty());

  EXPECT_FALSE(tydra::CloseBrowsersBeforeClean(3, &Ask));  // refused
  EXPECT_EQ(questions, std::vector<int>{TYDRA_ASK_FROM_CLEAN});
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"firefox.exe"});

  answer = 1;
  EXPECT_TRUE(tydra::CloseBrowsersBeforeClean(3, &Ask));
  EXPECT_TRUE(processes->Running().empty());

  processes->Add(L"opera.exe");
  UseQuestionText("");  // no text: nothing is asked and nothing closed
  // The two earlier questions are dropped, so an empty list proves that none was asked this time.
  questions.clear();
  EXPECT_TRUE(tydra::CloseBrowsersBeforeClean(3, &Ask));
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(processes->Running(), std::vector<std::wstring>{L"opera.exe"});
}

}  // namespace
