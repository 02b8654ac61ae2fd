// The page's product commands without a browser: the update questions as a
// table, the commands as continuations that go on when the page answers,
// and what the page may open or start.
#include "flow_fixture.h"

namespace page {
namespace {

// One row of the update decision. The facts read, in order, as free, hosted and automatic. Once
// the first is false the second makes no difference: {false, true, true} and {false, false, true}
// ask the same licence question.
struct DecisionCase {
  const char* name;
  UpdateFacts facts;
  int textId;                  // 0: no question
  int32_t answer;              // ignored without a question
  std::optional<JobsType> jobs;  // nullopt: no update
};

// The bit the check box adds to the answer. It is combined with the button, so Yes with the tick
// must still count as Yes, and close with the tick still as close.
constexpr int32_t kTicked = 8;

// Yes installs when the update is automatic and not a free one from an outside site; otherwise it
// downloads and opens. No downloads and opens even if an install was possible. Cancel and close
// give no update. For example {true, false, true} answered with Yes gives JobsDownloadAndOpen,
// though the third fact is true.
const DecisionCase kDecisions[] = {
    {"FreeHostedManual_NoQuestion", {true, true, false}, 0, 0, JobsDownloadAndOpen},
    {"FreeHostedAuto_Yes", {true, true, true}, IDS_AUTO_INSTALL_FREE, kPopupYes, JobsDownloadAndInstall},
    {"FreeHostedAuto_YesTicked", {true, true, true}, IDS_AUTO_INSTALL_FREE, kPopupYes | kTicked, JobsDownloadAndInstall},
    {"FreeHostedAuto_Myself", {true, true, true}, IDS_AUTO_INSTALL_FREE, kPopupNo, JobsDownloadAndOpen},
    {"FreeHostedAuto_Cancel", {true, true, true}, IDS_AUTO_INSTALL_FREE, kPopupCancel, std::nullopt},
    {"FreeHostedAuto_Close", {true, true, true}, IDS_AUTO_INSTALL_FREE, kPopupClose, std::nullopt},
    {"FreeOutsideAuto_Yes", {true, false, true}, IDS_OUTSIDE_SITE_AUTO, kPopupYes, JobsDownloadAndOpen},
    {"FreeOutsideAuto_Close", {true, false, true}, IDS_OUTSIDE_SITE_AUTO, kPopupClose, std::nullopt},
    {"FreeOutsideManual_Myself", {true, false, false}, IDS_OUTSIDE_SITE, kPopupNo, JobsDownloadAndOpen},
    {"FreeOutsideManual_Cancel", {true, false, false}, IDS_OUTSIDE_SITE, kPopupCancel, std::nullopt},
    {"LicensedAuto_Yes", {false, true, true}, IDS_AUTO_INSTALL_LICENSE, kPopupYes, JobsDownloadAndInstall},
    {"LicensedAuto_Myself", {false, false, true}, IDS_AUTO_INSTALL_LICENSE, kPopupNo, JobsDownloadAndOpen},
    {"LicensedAuto_Cancel", {false, true, true}, IDS_AUTO_INSTALL_LICENSE, kPopupCancel, std::nullopt},
    {"LicensedManual_Yes", {false, true, false}, IDS_LICENSE, kPopupYes, JobsDownloadAndOpen},
    {"LicensedManual_Close", {false, false, false}, IDS_LICENSE, kPopupClose | kTicked, std::nullopt},
};

class UpdateDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(UpdateDecisionTest, QuestionAndJob) {
  const DecisionCase& c = GetParam();
  const auto question = UpdateQuestionFor(c.facts);
  if (c.textId == 0) {
    EXPECT_FALSE(question);
    return;
  }
  // Must stop the test here when there is no question, since the lines below dereference it.
  ASSERT_TRUE(question);
  EXPECT_EQ(question->textId, c.textId);
  EXPECT_EQ(question->buttons[0], IDS_YES);
  EXPECT_EQ(question->buttons[2], IDS_CANCEL);
  EXPECT_EQ(JobsForAnswer(c.facts, c.answer), c.jobs);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateDecisionTest, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

// The fourth slot holds the check box, and kNoButton leaves a slot empty.
TEST(UpdateQuestionTest, OnlyTheFreeHostedQuestionOffersTheCheckBox) {
  EXPECT_EQ(UpdateQuestionFor({true, true, true})->buttons[3], IDS_DO_NOT_ASK_AGAIN);
  EXPECT_EQ(UpdateQuestionFor({true, false, true})->buttons, (std::array<int, 4>{IDS_YES, kNoButton, IDS_CANCEL, kNoButton}));
  EXPECT_EQ(UpdateQuestionFor({false, false, false})->buttons,
            (std::array<int, 4>{IDS_YES, kNoButton, IDS_CANCEL, kNoButton}));
}

// Without a service core every product counts as licensed (not free).
TEST_F(FlowTest, UpdateAsksInThePageAndGoesOnInTheAnswer) {
  HoldList({Product(3, "Editor", 100, true)});
  flow_.OnAppCmdInvoked({3}, AppCommand::Update);
  ASSERT_EQ(Popups(), std::vector<std::string>{R"(ShowPopup("auto licence Editor?","Yes","Myself","Cancel","");)"});
  EXPECT_TRUE(requests_->Calls().empty()) << "nothing is asked before the answer";
  // The list is replaced while the question is open: the answer still works
  // on what was copied.
  HoldList({});
  Answer(kPopupNo);
  // The second number is the job: No on an automatic update gives 0, download and open. A Yes
  // would have given 1, download and install, as for product 2 in the selected update further
  // down.
  EXPECT_EQ(requests_->Calls(), (std::vector<std::string>{"StartUpdate(3,0)", "ScheduleTaskList"}));
}

TEST_F(FlowTest, UpdateCancelledStillSchedulesAndAnUnknownProductOnlyClearsTheWait) {
  HoldList({Product(3, "Editor", 100, false)});
  flow_.OnAppCmdInvoked({3}, AppCommand::Update);
  Answer(kPopupCancel);
  // No StartUpdate after a cancel, but the task list is still scheduled.
  EXPECT_EQ(requests_->Calls(), std::vector<std::string>{"ScheduleTaskList"});
  // Product 42 is not in the held list, so no question is asked and a second ScheduleTaskList is
  // the sole effect.
  flow_.OnAppCmdInvoked({42}, AppCommand::Update);
  EXPECT_EQ(Popups().size(), 1u);
  EXPECT_EQ(requests_->Calls(), (std::vector<std::string>{"ScheduleTaskList", "ScheduleTaskList"}));
}

TEST_F(FlowTest, AProductWithoutANameIsNeverUpdatedWhenAQuestionIsDue) {
  // The name is part of the question's text. Without it no popup can be shown, and the outcome is
  // that of a cancelled question: no StartUpdate, but the schedule.
  HoldList({Product(3, "", 100, false)});
  flow_.OnAppCmdInvoked({3}, AppCommand::Update);
  EXPECT_TRUE(Popups().empty());
  EXPECT_EQ(requests_->Calls(), std::vector<std::string>{"ScheduleTaskList"});
}

TEST_F(FlowTest, UpdateSelectedAsksProductByProductAndSchedulesOnce) {
  HoldList({Product(1, "One", 1, false), Product(2, "Two", 1, true)});
  // The questions form a chain: the one for "Two" is asked after "One" is answered.
  // ScheduleTaskList comes once at the end, not after each product.
  flow_.OnAppCmdInvoked({1, 2}, AppCommand::UpdateSelected);
  ASSERT_EQ(Popups().size(), 1u);
  Answer(kPopupYes);
  ASSERT_EQ(Popups().size(), 2u);
  EXPECT_NE(Popups()[1].find("Two"), std::string::npos);
  Answer(kPopupYes);
  EXPECT_EQ(requests_->Calls(), (std::vector<std::string>{"StartUpdate(1,0)", "StartUpdate(2,1)", "ScheduleTaskList"}));
}

TEST_F(FlowTest, UpdateSelectedStopsWhenShutdownBeginsBetweenProducts) {
  HoldList({Product(1, "One", 1, false), Product(2, "Two", 1, false)});
  flow_.OnAppCmdInvoked({1, 2}, AppCommand::UpdateSelected);
  ASSERT_EQ(Popups().size(), 1u);
  flow_.Shutdown();  // releases the question with "close"
  // Longer than the popup gap, so a second question would have had time to appear.
  ui_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Popups().size(), 1u);
  // Unlike after a cancel, not even ScheduleTaskList is sent once shutdown has begun.
  EXPECT_TRUE(requests_->Calls().empty());
}

// The status goes to the page without a held list, so the product need not be known. An empty id
// list sends nothing: three commands, two texts.
TEST_F(FlowTest, SkipAndCancelSetTheStatusAtOnce) {
  flow_.OnAppCmdInvoked({4}, AppCommand::Skip);
  flow_.OnAppCmdInvoked({4}, AppCommand::Cancel);
  flow_.OnAppCmdInvoked({}, AppCommand::Skip);
  EXPECT_EQ(Texts(), (std::vector<std::string>{R"(SetAppStatus(4, "skipped");)", R"(SetAppStatus(4, "normal");)"}));
}

TEST_F(FlowTest, AnUninstallIsAskedThenTheListScheduled) {
  // The order matters: the uninstall has to be asked for before the list is scheduled.
  flow_.OnUninstallInvoked(1203, 4);
  EXPECT_EQ(requests_->Calls(), (std::vector<std::string>{"StartUninstall(1203,4)", "ScheduleTaskList"}));
}

TEST_F(FlowTest, ThePageMayOpenOnlyWebAndMailAddresses) {
  // The scheme is compared without regard to case, and the address is passed on as written:
  // "HTTPS" stays in capitals.
  for (const char* url : {"http://127.0.0.1/a", "HTTPS://example.test/b", "mailto:help@example.test"})
    flow_.OnURLInvoked(url);
  for (const char* url : {"file:///etc/passwd", "C:\\windows\\system32\\calc.exe", "/usr/bin/xterm", "javascript:1",
                          "httpx://a", "", "smb://host/share"})
    flow_.OnURLInvoked(url);
  EXPECT_EQ(browser_.opened,
            (std::vector<std::string>{"http://127.0.0.1/a", "HTTPS://example.test/b", "mailto:help@example.test"}));
}

TEST_F(FlowTest, RunWithoutAProgramTellsTheUser) {
  // No list is held, so no program is known for product 4. Nothing is started and the user gets a
  // message with a single OK.
  flow_.OnAppCmdInvoked({4}, AppCommand::Run);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(Popups(), std::vector<std::string>{R"(ShowPopup("no program", "OK", "", "", "" );)"});
}

// Everything from the first slash after "://" is cut off, and the port stays. An address without
// "://", or with nothing between it and the path, has no site and gives an empty string.
TEST(SiteOfTest, SchemeAndAuthority) {
  EXPECT_EQ(SiteOf("http://127.0.0.1:8080/ca/client?x=1"), "http://127.0.0.1:8080");
  EXPECT_EQ(SiteOf("https://h"), "https://h");
  EXPECT_EQ(SiteOf("nothing"), "");
  EXPECT_EQ(SiteOf("http:///path"), "");
}

}  // namespace
}  // namespace page
