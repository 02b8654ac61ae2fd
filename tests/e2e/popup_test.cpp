// In-page questions in the real page, answered by the page's own buttons: the
// self-update question asked on the main thread, and a scan failure told
// from the scan worker, which waits for the answer.
#include <signal.h>

#include <algorithm>
#include <thread>

#include "e2e_fixture.h"
#include "platform/text.h"

namespace e2e {
namespace {

class PopupTest : public E2eTest {
 protected:
  void StartPage() { LaunchToReadyPage({"/NOSTARTSCAN"}); }
  // The arguments of every ShowPopup so far, as texts.
  std::vector<std::vector<std::string>> Popups() {
    std::vector<std::vector<std::string>> popups;
    for (const QJsonValue& call : PageCalls("ShowPopup")) {
      std::vector<std::string> args;
      for (const QJsonValue& arg : call.toArray()) args.push_back(arg.toString().toStdString());
      popups.push_back(args);
    }
    return popups;
  }
  bool WaitForPopups(size_t count) {
    return WaitFor([&] { return Popups().size() >= count; }, 30s);
  }
  // Clicks the shown popup's button with that caption.
  void Click(const std::string& caption) {
    page().Evaluate("Array.prototype.slice.call(document.querySelectorAll('#popup-buttons button'))"
                    ".filter(function (b) { return b.textContent === '" + caption + "'; })[0].click()");
  }
};

TEST_F(PopupTest, TheSelfUpdateQuestionIsAskedOnTheMainThreadAndAnsweredInThePage) {
  SetRegistryDword(L"Autoupdate Mode", 2);
  SetRegistryString(L"ClientUpdate URL", plat::fromUtf8(server_.BaseUrl() + "/downloads/no-such-setup.exe"));
  StartPage();
  ASSERT_TRUE(WaitForPopups(1));
  EXPECT_EQ(Popups()[0], (std::vector<std::string>{"A new version of Quenlo is available. Would you like to install it?",
                                                   "Yes", "No", "Cancel", ""}));
  // The tutorial is hidden first, so it never covers the question.
  const std::string order = page()
                                .Evaluate("window.pageCalls.map(function (c) { return c.fn; })"
                                          ".filter(function (f) { return f === 'DisplayTutorial' || f === 'ShowPopup'; })"
                                          ".join(',')")
                                .toString()
                                .toStdString();
  EXPECT_EQ(order.rfind("DisplayTutorial,ShowPopup", 0), 0u) << order;
  EXPECT_EQ(PageCalls("DisplayTutorial")[0].toArray()[0].toBool(), false);
  EXPECT_TRUE(PageCalls("StartClientUpdate").isEmpty());

  Click("Yes");
  EXPECT_TRUE(WaitForLog("KivBridge::OnPopupClosed answer=1", kStartTimeout))
      << page().Evaluate("JSON.stringify(window.pageCalls)").toString().toStdString();
  // The update's download of a setup that is not there fails at once, and
  // its end may follow the start before the page is looked at.
  ASSERT_TRUE(WaitFor([&] { return !PageCalls("StartClientUpdate").isEmpty(); }, kStartTimeout));
  EXPECT_EQ(PageCalls("StartClientUpdate")[0].toArray()[0].toBool(), true);
  // The scheduled scan (due at once on a new machine) fails against this CA
  // server and tells so in a popup of its own; the question is asked once.
  const auto popups = Popups();
  EXPECT_EQ(std::count_if(popups.begin(), popups.end(), [&](const auto& p) { return p[0] == popups[0][0]; }), 1)
      << "shown: " << page().Evaluate("JSON.stringify(window.pageCalls)").toString().toStdString();
}

TEST_F(PopupTest, AScanFailureIsToldFromTheScanWorkerWhichWaitsForTheAnswer) {
  StartPage();
  page().Evaluate("kiv.OnCmdInvoked('scan')");
  ASSERT_TRUE(WaitForPopups(1));
  const std::vector<std::string> popup = Popups()[0];
  ASSERT_EQ(popup.size(), 5u);
  EXPECT_EQ(popup[0].rfind("Quenlo failed to scan list of applications: ", 0), 0u) << popup[0];
  EXPECT_EQ(std::vector<std::string>(popup.begin() + 1, popup.end()), (std::vector<std::string>{"OK", "", "", ""}));

  // While the worker waits its scan is still winding down: another does not
  // start beside it, but is kept and runs once the worker has ended.
  page().Evaluate("kiv.OnCmdInvoked('scan')");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Popups().size(), 1u);
  Click("OK");
  ASSERT_TRUE(WaitForLog("KivBridge::OnPopupClosed answer=1", kStartTimeout));
  // Answered, the worker has ended: the kept scan fails and asks again.
  EXPECT_TRUE(WaitForPopups(2));
}

TEST_F(PopupTest, AReloadOfThePageEndsTheQuestionItShowed) {
  StartPage();
  page().Evaluate("kiv.OnCmdInvoked('scan')");
  ASSERT_TRUE(WaitForPopups(1));
  page().Evaluate("location.reload()");
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = Log();
        const size_t first = log.find("UI is ready");
        return first != std::string::npos && log.find("UI is ready", first + 1) != std::string::npos;
      },
      kStartTimeout));
  ASSERT_TRUE(WaitFor([&] { return page().Evaluate("document.readyState === 'complete'").toBool(); }, 20s));
  // The worker's question ended with the page it was shown in: the scan is
  // over and the next one asks in the new page.
  page().Evaluate("kiv.OnCmdInvoked('scan')");
  EXPECT_TRUE(WaitForPopups(1));
}

TEST_F(PopupTest, ExitWhileTheScanWorkerWaitsEndsItsQuestion) {
  Program& program = Launch({"/NOSTARTSCAN"});
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  page().Evaluate("kiv.OnCmdInvoked('scan')");
  ASSERT_TRUE(WaitForPopups(1));
  program.Signal(SIGTERM);
  const auto code = program.WaitForExit(kExitTimeout);
  ASSERT_TRUE(code.has_value()) << "a waiting question kept the program from ending";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace e2e
