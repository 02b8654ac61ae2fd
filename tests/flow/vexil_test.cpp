/*
 * Checks the catalogue client against an HTTP server running inside the test. SetUp starts the
 * server and points the client at it; a test then scripts an answer or a failure, makes a request
 * and compares the returned code, the parsed products and the last error text. The base URL, HTTP
 * limits, product counts and last error belong to the client's namespace and not to an object, so
 * they outlive a test and the fixture resets them. A successful request leaves the last error as
 * it was, which makes the order of requests within a test matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "catalogue/reports.h"
#include "catalogue/vexil.h"
#include "platform/files.h"
#include "support/refusing_port.h"
#include "platform/special_folders.h"
#include "standin.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;
using testing_support::TempRoot;

namespace {

// FailNext takes the full request path, with the /vexil prefix of the base URL; AnswerRaw takes
// the path below it.
constexpr char kScanPath[] = "/vexil/getScanReport";
constexpr char kReportPath[] = "/vexil/installed/outOfDateReport";

// The root element's name is of no interest to the client, which looks at the children below it.
std::string wrap(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<anyRoot>" + inner + "</anyRoot>"; }

// A stand-in server and a catalogue client pointed at it.
class VexilTest : public ::testing::Test {
 protected:
  // The last error and the counts are cleared here because a request that succeeds or carries no
  // counts would leave an earlier test's values standing.
  void SetUp() override {
    ASSERT_GT(server.Start(), 0);
    vexil::SetURL(server.BaseUrl() + "/vexil");
    vexil::ClearLastError();
    vexil::SetInstalledCount(0);
    vexil::SetOutOfDateCount(0);
  }
  // Puts back longer limits, since the timeout test shortens them for the whole process.
  void TearDown() override {
    vexil::SetURL("");
    vexil::SetHttpLimits(HttpLimits{30s, 120s});
    server.Stop();
  }
  // Sets the answer and then makes a real request, so the body passes through HTTP as well as the
  // parser.
  int32_t scanReportAnswering(const std::string& body) {
    server.vexil().AnswerRaw("getScanReport", body);
    return vexil::getScanReport("scan-1");
  }
  int32_t outOfDateReportAnswering(const std::string& body, ProductList& list) {
    server.vexil().AnswerRaw("installed/outOfDateReport", body);
    return vexil::getOutOfDateReport(list, "SI-1", {});
  }

  TempRoot root;
  standin::Server server;
};

}  // namespace

// Without a base URL a scan report is unknown, not in progress as after a failed GET, so a polling
// caller can tell that asking again is no use.
TEST_F(VexilTest, NoBaseUrlFailsWithoutAConnection) {
  vexil::SetURL("");
  ProductList list(L"");
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanUnknown);
  EXPECT_EQ(vexil::GetLastError(), "No vexil URL");
  EXPECT_EQ(vexil::getOutOfDateReport(list, "SI-1", {}), vexil::kReportFailed);
  EXPECT_EQ(vexil::GetLastError(), "No vexil URL");
  EXPECT_EQ(vexil::MakeUrl("getScanReport", {{"scanId", "x"}}), "");
  EXPECT_EQ(server.Hits("/"), 0);
}

TEST_F(VexilTest, UrlsEncodeTheirValues) {
  // Values are encoded byte by byte as UTF-8: the last character is the two bytes C3 BC and
  // becomes %C3%BC, and a space becomes %20.
  EXPECT_EQ(vexil::MakeUrl("getScanReport", {{"scanId", "a&b c#\xC3\xBC"}}),
            server.BaseUrl() + "/vexil/getScanReport?scanId=a%26b%20c%23%C3%BC");
  // A base URL that ends in a slash gives the same single slash before the path.
  vexil::SetURL(server.BaseUrl() + "/vexil/");
  EXPECT_EQ(vexil::MakeUrl("tasks/add", {{"a", "1"}, {"b", "x=y"}}),
            server.BaseUrl() + "/vexil/tasks/add?a=1&b=x%3Dy");

  std::string seen;
  // Records the value as the server decodes it. Left unencoded, the "&" would start a second
  // parameter and the "#" would cut off the rest of the URL.
  server.http().Get("/echo/getScanReport", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_param_value("scanId");
    res.set_content(wrap("<ScanReport><Status>COMPLETE</Status></ScanReport>"), "text/xml");
  });
  vexil::SetURL(server.BaseUrl() + "/echo");
  EXPECT_EQ(vexil::getScanReport("id&scanId=other #1"), vexil::kScanComplete);
  EXPECT_EQ(seen, "id&scanId=other #1");
}

TEST_F(VexilTest, AnHttpErrorFailsTheGet) {
  server.FailNext(kScanPath, 404);
  std::string body;
  // HttpGet fills the body even when it returns -1, so the return value must be checked before the
  // body is used.
  EXPECT_EQ(vexil::HttpGet(vexil::MakeUrl("getScanReport", {{"scanId", "s"}}), body), -1);
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 404");
  EXPECT_EQ(body, "stand-in failure on demand");  // the caller gets, and drops, the body

  server.FailNext(kScanPath, 500);
  EXPECT_EQ(vexil::getScanReport("s"), vexil::kScanInProgress);  // a failed GET polls again
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 500");
}

TEST_F(VexilTest, TheErrorDocument) {
  EXPECT_EQ(scanReportAnswering(wrap("<Error code=\"17\"><ErrorMessage>bad id</ErrorMessage></Error>")),
            vexil::kScanUnknown);
  EXPECT_EQ(vexil::GetLastError(), "17 - bad id");
  // An Error element wins over a complete ScanReport beside it; without a message the last error
  // is the bare code.
  EXPECT_EQ(scanReportAnswering(wrap("<Error code=\"17\"/><ScanReport><Status>COMPLETE</Status></ScanReport>")),
            vexil::kScanUnknown);
  EXPECT_EQ(vexil::GetLastError(), "17");
  // Only a direct child of the root counts.
  EXPECT_EQ(scanReportAnswering(wrap("<x><Error code=\"9\"/></x><ScanReport><Status>COMPLETE</Status></ScanReport>")),
            vexil::kScanComplete);
  // Still the code from the request before: the nested Error 9 was passed over and the success
  // changed nothing.
  EXPECT_EQ(vexil::GetLastError(), "17");
}

// FAILED is matched by its beginning, so a reason may follow it; the other states must match
// exactly, in case and spacing. A ScanReport without a Status does not stop the search for a later
// one. A body with a document type declaration and an external entity is reported as malformed.
TEST_F(VexilTest, ScanReportStates) {
  const struct {
    std::string body;
    int32_t result;
    std::string lastError;
  } cases[] = {
      {wrap("<ScanReport><Status>IN_PROGRESS</Status></ScanReport>"), vexil::kScanInProgress, "left over"},
      {wrap("<ScanReport><Status>COMPLETE</Status></ScanReport>"), vexil::kScanComplete, "left over"},
      {wrap("<ScanReport><Status>FAILED: out of disk</Status></ScanReport>"), vexil::kScanFailed, "Scan failed"},
      {wrap("<ScanReport><Status>Complete</Status></ScanReport>"), vexil::kScanUnknown,
       "Unknown vexil status: Complete"},
      {wrap("<ScanReport><Status> COMPLETE</Status></ScanReport>"), vexil::kScanUnknown,
       "Unknown vexil status:  COMPLETE"},
      {wrap("<ScanReport/><ScanReport><Status>COMPLETE</Status></ScanReport>"), vexil::kScanComplete, "left over"},
      {wrap("<Other><Status>COMPLETE</Status></Other>"), vexil::kScanUnknown, "left over"},
      {wrap("<ScanReport><Status>COMPLETE</Status>"), vexil::kScanUnknown, "Malformed XML"},
      {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", vexil::kScanUnknown, "Malformed XML"},
      {"", vexil::kScanUnknown, "No response data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A known text set beforehand separates the outcomes that write a last error from those that
    // leave it alone; an unknown result can do either.
    vexil::SetLastError("left over");
    EXPECT_EQ(scanReportAnswering(c.body), c.result);
    EXPECT_EQ(vexil::GetLastError(), c.lastError);
  }
}

TEST_F(VexilTest, TheStandInScriptsTheScanStates) {
  server.vexil().SetScanStates({"IN_PROGRESS", "IN_PROGRESS", "COMPLETE"});
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanInProgress);
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanInProgress);
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanComplete);
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanComplete);
  EXPECT_EQ(vexil::getScanReport(""), vexil::kScanUnknown);
  EXPECT_EQ(vexil::GetLastError(), "17 - bad id");
}

TEST_F(VexilTest, ABodyInManyChunksIsAssembledInOrder) {
  std::string big;
  // Counting numbers make the text differ along its length, so a lost or swapped chunk would show.
  // The loop stops at exactly 40000 bytes, which the handler below sends as 40 chunks of 1000.
  for (int i = 0; big.size() < 40000; ++i) big += std::to_string(i) + ",";
  server.http().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // The provider is called again with the offset reached so far; at 40000 nothing is left and
      // the body is closed.
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      const size_t n = std::min<size_t>(1000, big.size() - offset);
      sink.write(big.data() + offset, n);
      return true;
    });
  });
  std::string body;
  ASSERT_EQ(vexil::HttpGet(server.BaseUrl() + "/big", body), 0);
  EXPECT_EQ(body, big);
}

TEST_F(VexilTest, AServerThatNeverAnswersTimesOut) {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  // The 300 ms limit has to end the request, because the handler below holds its answer until the
  // test releases it.
  vexil::SetHttpLimits(HttpLimits{1s, 300ms});
  vexil::SetURL(server.BaseUrl() + "/stall");
  server.http().Get("/stall/getScanReport", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock guard(lock);
    // The flag is tested under the lock, so neither a spurious wake-up nor a notification sent
    // before the wait can mislead the handler.
    done.wait(guard, [&] { return finished; });
    res.set_content("late", "text/plain");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanInProgress);
  // The bound is far above the 300 ms limit, so a slow machine passes, yet below the 120 s that
  // the fixture sets afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(vexil::GetLastError().empty());
  {
    // The handler must be released before Stop, which waits for it and would otherwise hang.
    // Stopping here and not in TearDown matters because the handler refers to this test's local
    // variables.
    std::lock_guard guard(lock);
    finished = true;
  }
  done.notify_all();
  server.Stop();  // waits for the handler before its lock goes
}

TEST_F(VexilTest, RequestsFromTwoThreadsAtOnce) {
  server.vexil().SetScanStates({"COMPLETE"});
  std::atomic<int> complete{0};
  auto poll = [&] {
    // The threads count successes in an atomic and the test checks after the join: 2 threads with
    // 20 requests each make 40.
    for (int i = 0; i < 20; ++i)
      if (vexil::getScanReport("scan-1") == vexil::kScanComplete) ++complete;
  };
  std::thread other(poll);
  poll();
  other.join();
  EXPECT_EQ(complete, 40);
}

// One report holds the parser's special cases. A later Current replaces an earlier one (123 over
// 9), while within a Current the first Name stays. A Product without seq ends the reading of its
// Software element, but the next Software is still read. For a repeated seq the first product is
// kept, so seq 4 has id 77 and not 99.
TEST_F(VexilTest, OutOfDateReportProducts) {
  const std::string report = wrap(
      "<InstalledProductReport><Ignored/>"
      "<Software installed=\"12\" outOfDate=\"3\">"
      "<Product seq=\"4\" outOfDate=\"TRUE\" id=\"77\" uninstallable=\"yes\" autoUpdate=\"0\" "
      "outOfDateDisplay=\"2.0 &amp; more\">"
      "<Current id=\"9\"><Name>Old</Name></Current>"
      "<Current id=\"123\"><Name>App</Name><VersionString>2.0</VersionString><ReleaseDate>2026-01-02</ReleaseDate>"
      "<Download size=\"4096\">http://127.0.0.1/app.exe</Download><Checksum>ABC</Checksum>"
      "<Installable>Yes</Installable><SilentInstallable>1</SilentInstallable><License>free</License>"
      "<Name>second name ignored</Name></Current></Product>"
      "<Product outOfDate=\"true\" id=\"5\"/>"
      "<Product seq=\"8\" id=\"88\"/>"
      "</Software>"
      "<Software><Product seq=\"4\" id=\"99\"/><Product seq=\"6\" id=\"66\" outOfDate=\"on\">"
      "<Current><Installable> true</Installable></Current></Product></Software>"
      "</InstalledProductReport>");
  ProductList list(L"");
  ASSERT_EQ(outOfDateReportAnswering(report, list), vexil::kReportOk);
  EXPECT_EQ(vexil::GetInstalledCount(), 12);  // the second Software carried no counts
  EXPECT_EQ(vexil::GetOutOfDateCount(), 3);
  ASSERT_EQ(list.size(), 2u);  // seq 8 followed a product without seq; the second seq 4 is a duplicate

  const ProductRecord& app = *list.Find(4);
  EXPECT_TRUE(app.outOfDate);
  EXPECT_EQ(app.id, 77);
  // Booleans accept "TRUE", "true", "yes", "Yes" and "1"; "0" is false.
  EXPECT_TRUE(app.uninstallable);
  EXPECT_FALSE(app.autoUpdate);
  EXPECT_EQ(app.outOfDateDisplay, "2.0 & more");
  EXPECT_EQ(app.current.id, 123);
  EXPECT_EQ(app.current.name, "App");
  EXPECT_EQ(app.current.versionString, "2.0");
  EXPECT_EQ(app.current.releaseDate, "2026-01-02");
  EXPECT_EQ(app.current.downloadSize, 4096);
  EXPECT_EQ(app.current.downloadUrl, "http://127.0.0.1/app.exe");
  EXPECT_EQ(app.current.checksum, "ABC");
  EXPECT_EQ(app.current.license, "free");
  // Both install flags are read from inside Current but stored on the product itself.
  EXPECT_TRUE(app.installable);
  EXPECT_TRUE(app.silentInstallable);

  const ProductRecord& other = *list.Find(6);
  // The report says "on", which is not among the words taken as true.
  EXPECT_FALSE(other.outOfDate);
  EXPECT_FALSE(other.installable);  // booleans are not trimmed
  EXPECT_EQ(other.current.name, "");

  // The raw answer is kept in the temporary folder.
  EXPECT_EQ(plat::ReadWholeFile(plat::TempFolder() + L"\\InstalledProductReport.xml"), report);
}

TEST_F(VexilTest, OutOfDateReportFailures) {
  const struct {
    std::string body;
    int32_t result;
    std::string lastError;
  } cases[] = {
      {wrap("<InstalledProductReport/>"), vexil::kReportOk, ""},
      {wrap("<Software><Product seq=\"1\"/></Software>"), vexil::kReportFailed, "No InstalledProductReport"},
      {wrap("<Error code=\"5\"><ErrorMessage>unknown machine</ErrorMessage></Error>"), vexil::kReportFailed,
       "5 - unknown machine"},
      {"<InstalledProductReport><Software>", vexil::kReportFailed, "Malformed XML"},
      {"", vexil::kReportFailed, "No response data"},
  };
  // The successful case has to stay first: it expects the empty last error left by SetUp, and a
  // success would not clear a text left by a failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ProductList list(L"");
    EXPECT_EQ(outOfDateReportAnswering(c.body, list), c.result);
    EXPECT_EQ(vexil::GetLastError(), c.lastError);
    EXPECT_EQ(list.size(), 0u);
  }
  server.FailNext(kReportPath, 503);
  ProductList list(L"");
  // A failed request has its own code, apart from kReportFailed, which stands for an answer that
  // arrived but could not be used.
  EXPECT_EQ(vexil::getOutOfDateReport(list, "SI-1", {}), vexil::kRequestFailed);
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 503");
}

TEST_F(VexilTest, ASuccessKeepsTheLastError) {
  server.FailNext(kScanPath, 404);
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanInProgress);
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 404");
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanComplete);
  ProductList list(L"");
  EXPECT_EQ(outOfDateReportAnswering(wrap("<InstalledProductReport/>"), list), vexil::kReportOk);
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 404");
}

TEST_F(VexilTest, AFailedConnectionKeepsLibcurlsOwnAccount) {
  const testing_support::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  vexil::SetURL(closed.BaseUrl() + "/vexil");
  EXPECT_EQ(vexil::getScanReport("scan-1"), vexil::kScanInProgress);  // the GET failed
  const std::string port = std::to_string(closed.port());
  // Looks for the port and not the whole sentence, whose wording depends on the libcurl version.
  // The port appears in libcurl's detailed message for the request, not in its general text for
  // the error code.
  EXPECT_NE(vexil::GetLastError().find("port " + port), std::string::npos) << vexil::GetLastError();
}
