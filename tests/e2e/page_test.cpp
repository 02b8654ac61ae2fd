// The page as the program hosts it: script texts reach it unchanged, a start
// page that cannot be reached gives the placeholder page, one that fails
// otherwise the error page, and the page cannot close the window, open
// windows of its own or change the caption.
#include <QPdfDocument>

#include "e2e_fixture.h"
#include "support/refusing_port.h"
#include "platform/text.h"

namespace e2e {
namespace {

class PageTest : public E2eTest {};

TEST_F(PageTest, AValueReachesThePageUnchanged) {
  const std::wstring value = L"He said \"hi\" \\ back\\slash\nnext line\r\n</script><script>alert(1)</script>"
                             L" \u2028\u2029 'quoted' caf\u00e9 \U0001F600 %41 \"); window.injected = 1; //";
  SetRegistryString(L"Machine ID", value);
  Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  QJsonArray calls;
  ASSERT_TRUE(WaitFor([&] { return (calls = PageCalls("SetSettingsValue")).size() >= 16; }, kStartTimeout));
  EXPECT_EQ(calls[0].toArray()[0].toString(), "version");
  EXPECT_EQ(calls[14].toArray()[0].toString(), "machineid");
  EXPECT_EQ(calls[14].toArray()[1].toString().toStdWString(), value);
  EXPECT_EQ(page().Evaluate("typeof window.injected").toString(), "undefined");
}

struct FailingStart {
  const char* name;
  int status;  // what the stand-in answers; 0 drops the connection, -1: nothing listens
};

void PrintTo(const FailingStart& failure, std::ostream* out) { *out << failure.name; }

class UnreachableStartTest : public E2eTest, public ::testing::WithParamInterface<FailingStart> {};

// A start page that cannot be reached: the placeholder, the message and the window.
TEST_P(UnreachableStartTest, ShowsThePlaceholderTheMessageAndTheWindow) {
  const FailingStart failure = GetParam();
  const testing_support::RefusingPort nothingListens;
  ASSERT_GT(nothingListens.port(), 0);
  if (failure.status >= 0) server_.FailNext("/ui/", failure.status, 1000);
  else SetUiUrl("http://127.0.0.1:" + std::to_string(nothingListens.port()) + "/ui/main.htm");
  Launch();
  ConnectToPage("quenlo-local://local/vistal.htm");
  ASSERT_TRUE(WaitForLog("ClientHandler::OnLoadEnd Code: 200 - quenlo-local://local/vistal.htm"));
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.images[0].naturalWidth").toInt() == 310; }, kStartTimeout));
  ASSERT_TRUE(WaitFor([&] { return !Messages().empty(); }, kStartTimeout));
  EXPECT_EQ(Messages()[0],
            "Quenlo\tAn error occurred while contacting the application store service.\\r\\nCheck your Internet "
            "connection or try again.");
  const std::string log = Log();
  EXPECT_NE(log.find("ClientHandler::OnLoadEnd - load failed!"), std::string::npos);
  EXPECT_EQ(log.find("UI loaded successfully"), std::string::npos);
  EXPECT_EQ(log.find("UI is ready"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Failures, UnreachableStartTest,
                         ::testing::Values(FailingStart{"Dropped", 0}, FailingStart{"Refused", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

class HttpErrorStartTest : public E2eTest, public ::testing::WithParamInterface<FailingStart> {};

// A start page answered with an HTTP error: the server was reached, so no
// message about the store service; the error page names the address and the
// status, and the window shows it.
TEST_P(HttpErrorStartTest, ShowsTheLoadFailedPageWithTheAddressAndTheStatus) {
  const FailingStart failure = GetParam();
  server_.FailNext("/ui/", failure.status, 1000);
  Launch();
  ASSERT_TRUE(WaitForLog("ClientHandler::OnLoadEnd - the error page is shown"));
  ConnectToPage("");  // the one page, whatever address the engine gives it
  EXPECT_TRUE(WaitFor([&] { return page().Evaluate("document.title").toString() == "Load Failed"; }, kStartTimeout));
  EXPECT_EQ(page().Evaluate("document.querySelector('h2').textContent").toString().toStdString(),
            "Load of URL " + StartUrl() + " failed with error code " + std::to_string(failure.status) + ".");
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));
  EXPECT_TRUE(Messages().empty());
  const std::string log = Log();
  EXPECT_NE(log.find("ClientHandler::OnLoadEnd Code: " + std::to_string(failure.status)), std::string::npos);
  EXPECT_EQ(log.find("UI loaded successfully"), std::string::npos);
  EXPECT_EQ(log.find("quenlo-local://local/vistal.htm"), std::string::npos) << "no placeholder";
}

INSTANTIATE_TEST_SUITE_P(Failures, HttpErrorStartTest,
                         ::testing::Values(FailingStart{"NotFound", 404}, FailingStart{"ServerError", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// A print request prints (in test mode into printed.pdf): every page with the
// page's title top left, its address top right and "Page n of m" bottom centre.
TEST_F(PageTest, APrintedPageCarriesTheTitleTheAddressAndThePageNumbers) {
  LaunchToReadyPage();
  page().Evaluate("document.title = 'Printed page'; document.body.style.minHeight = '4000px'; "
                  "setTimeout(function () { window.print(); }, 0); true");
  ASSERT_TRUE(WaitForLog("Shell: the page was printed", kStartTimeout)) << Log();
  QPdfDocument document;
  ASSERT_EQ(document.load(QString::fromStdString((root_.path() / "printed.pdf").string())), QPdfDocument::Error::None);
  const int count = document.pageCount();
  ASSERT_GE(count, 2);
  for (int page = 0; page < count; ++page) {
    const std::string text = document.getAllText(page).text().toStdString();
    EXPECT_NE(text.find("Printed page"), std::string::npos) << page << ": " << text;
    EXPECT_NE(text.find(StartUrl()), std::string::npos) << page << ": " << text;
    EXPECT_NE(text.find("Page " + std::to_string(page + 1) + " of " + std::to_string(count)), std::string::npos)
        << page << ": " << text;
  }
}

TEST_F(PageTest, AnEmptyStartAddressCountsAsAFailedLoad) {
  DeleteRegistryValue(L"UI URL");
  Launch();
  ConnectToPage("quenlo-local://local/vistal.htm");
  ASSERT_TRUE(WaitFor([&] { return !Messages().empty(); }, kStartTimeout));
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));
  // The local pages have kiv too.
  EXPECT_EQ(page().Evaluate("kiv.OnTestQuery('isLaunchable', 3)"), QJsonValue(false));
}

TEST_F(PageTest, AFailingFrameInsideThePageChangesNothing) {
  Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  server_.FailNext("/ui/help.htm", 500);
  page().Evaluate("new Promise(function (done) { var f = document.createElement('iframe'); f.onload = done; "
                  "f.src = '/ui/help.htm'; document.body.appendChild(f); })");
  // The frame's load has reached the program (the frame's request is logged
  // and a later call from the page is answered) before the record is read.
  ASSERT_TRUE(WaitForLog("before resource load of: " + server_.BaseUrl() + "/ui/help.htm", kStartTimeout));
  page().Evaluate("kiv.OnTabLoaded('after-frame')");
  ASSERT_TRUE(WaitForLog("KivBridge::OnTabLoaded after-frame", kStartTimeout));
  EXPECT_EQ(page().Evaluate("location.href").toString().toStdString(), StartUrl());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Log().find("load failed!"), std::string::npos);
}

TEST_F(PageTest, ThePageCannotCloseTheWindowNorOpenWindows) {
  Program& program = Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  ASSERT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "visible"; }, kStartTimeout));

  // Windows the page opens go to the user's browser, web addresses only.
  page().Evaluate("void window.open('/ui/help.htm', 'other')");
  page().Evaluate("(function () { var a = document.createElement('a'); a.href = '/ui/help.htm?tab=2'; "
                  "a.target = '_blank'; document.body.appendChild(a); a.click(); })()");
  page().Evaluate("void window.open('quenlo-local://local/vistal.htm')");
  EXPECT_TRUE(WaitForLog("ClientHandler: new window refused for quenlo-local://local/vistal.htm", kStartTimeout));
  EXPECT_TRUE(WaitFor([&] { return Opened().size() == 2; }, kStartTimeout));
  EXPECT_EQ(Opened(), (std::vector<std::string>{server_.BaseUrl() + "/ui/help.htm",
                                                server_.BaseUrl() + "/ui/help.htm?tab=2"}));
  EXPECT_EQ(CdpClient::Targets(debugPort_.port()).size(), 1u);

  page().Evaluate("window.close()");
  EXPECT_TRUE(
      WaitFor([&] { return page().Evaluate("document.visibilityState").toString() == "hidden"; }, kStartTimeout));
  EXPECT_FALSE(program.WaitForExit(500ms).has_value());
  EXPECT_EQ(page().Evaluate("kiv.OnTestQuery('isLaunchable', 1)"), QJsonValue(false));
}

TEST_F(PageTest, ReloadingTheStartPageReportsItLoadedAgain) {
  Launch();
  ConnectToPage(StartUrl());
  ASSERT_TRUE(WaitForLog("UI is ready"));
  page().Evaluate("location.reload()");
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = Log();
        const size_t first = log.find("UI loaded successfully");
        return first != std::string::npos && log.find("UI loaded successfully", first + 1) != std::string::npos;
      },
      kStartTimeout));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The UI page reads from the advertising host although the host sends no
// CORS headers; any other host stays closed to it.
TEST_F(PageTest, TheAdvertisingHostAnswersTheUiPageAndNoOtherHostDoes) {
  standin::Server ads;
  standin::Server other;
  ASSERT_GT(ads.Start(), 0);
  ASSERT_GT(other.Start(), 0);
  const std::string adsHost = ads.BaseUrl().substr(std::string("http://").size());
  SetRegistryString(L"Advertising Host", plat::fromUtf8(adsHost));
  LaunchToReadyPage();
  const auto fetchText = [&](const std::string& url) {
    return page()
        .Evaluate("fetch('" + url + "').then(function (r) { return r.text(); }, function () { return 'blocked'; })")
        .toString()
        .toStdString();
  };
  EXPECT_NE(fetchText(ads.BaseUrl() + "/ui/help.htm").find("support center"), std::string::npos);
  EXPECT_EQ(fetchText(other.BaseUrl() + "/ui/help.htm"), "blocked");
  EXPECT_EQ(page()
                .Evaluate("(function () { var r = new XMLHttpRequest(); r.open('GET', '" + ads.BaseUrl() +
                          "/ui/help.htm', false); r.send(); return r.status + ' ' + /support center/.test("
                          "r.responseText); })()")
                .toString(),
            "200 true");
  // Only reads: a POST goes out as the page wrote it, and is refused.
  EXPECT_EQ(page()
                .Evaluate("fetch('" + ads.BaseUrl() + "/ui/log', {method: 'POST', body: 'x'})"
                          ".then(function () { return 'answered'; }, function () { return 'blocked'; })")
                .toString(),
            "blocked");
}

}  // namespace
}  // namespace e2e
