#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "standin.h"

using namespace std::chrono_literals;

namespace {

// An upload of the machine `machineId`: a file item, a product folder item
// and an item the catalogue does not know.
std::string uploadOf(const std::string& machineId) {
  // The id is pasted in without escaping, so it must hold no XML special characters. The Sequence
  // numbers 3, 5 and 7 come back as seq in the reports. The folder item carries its version in its
  // second element, as InstallVers2, not on the item itself.
  return "<?xml version=\"1.0\"?>\n<ornvel xmlns=\"urn:test\"><authentication><machinename>m</machinename>"
         "<machineid>" + machineId + "</machineid></authentication><software.scanned revision=\"0\">"
         "<item><Sequence>3</Sequence><ExecutableName>VLC.exe</ExecutableName><InstallVers>1.0</InstallVers>"
         "<CanUninstall>true</CanUninstall></item>"
         "<item holistic=\"true\"><Sequence>5</Sequence><PathName>C:\\Program Files\\Notepad2\\*</PathName>"
         "<CanUninstall>false</CanUninstall><element><ExecutableName>readme.exe</ExecutableName></element>"
         "<element><ExecutableName>notepad2.exe</ExecutableName><InstallVers2>4.2.25.0</InstallVers2></element>"
         "</item>"
         "<item><Sequence>7</Sequence><ExecutableName>unknown.exe</ExecutableName></item>"
         "</software.scanned></ornvel>";
}

// GoogleTest builds a new fixture for each test, so uploads, catalogue changes and queued answers
// do not carry over from one test to the next.
class VexilServerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that has no port.
  void SetUp() override { ASSERT_GT(server.Start(), 0); }
  httplib::Result Get(const std::string& path) { return client().Get(path); }
  // Returned by value, so each call has a client of its own and the threads below share none.
  httplib::Client client() { return httplib::Client("127.0.0.1", server.port()); }

  standin::Server server;
};

}  // namespace

TEST(VexilServer, CompareVersions) {
  // Parts compare as numbers and missing parts count as zero: "3.10" is above "3.9", "2.0" equals
  // "2", and an empty version equals "0".
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {{"1.0", "1.0", 0},   {"4.1.24", "4.2.25", -1}, {"10", "9", 1},   {"2.0", "2", 0},
               {"2.0.1", "2", 1},   {"", "0", 0},             {"0.9", "", 1},   {"3.10", "3.9", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int result = standin::VexilServer::CompareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so CompareVersions may return any magnitude: -5 gives 0 -
    // 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST_F(VexilServerTest, ReportsTheKnownProductsOfTheMachinesLastUpload) {
  // True means only that a response arrived; its status is not looked at.
  ASSERT_TRUE(client().Post(standin::CaServer::kPath, uploadOf("SI-9"), "text/xml; charset=\"utf-8\""));

  const auto report = server.vexil().Report("SI-9");
  ASSERT_TRUE(report);
  // Three items went up, but the one the catalogue does not know is left out.
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ((*report)[0].seq, 3);
  // Installed 1.0 is below the catalogue's 2.0.5.
  EXPECT_TRUE((*report)[0].outOfDate);
  EXPECT_TRUE((*report)[0].uninstallable);
  EXPECT_EQ((*report)[0].entry.productId, 1003);
  EXPECT_EQ((*report)[1].seq, 5);
  EXPECT_FALSE((*report)[1].outOfDate);
  EXPECT_EQ((*report)[1].installedVersion, "4.2.25.0");
  EXPECT_EQ((*report)[1].entry.name, "Notepad2");

  auto answer = Get("/vexil/installed/outOfDateReport?machineId=SI-9");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const std::string& body = answer->body;
  EXPECT_NE(body.find("<InstalledProductReport><Software installed=\"2\" outOfDate=\"1\">"), std::string::npos);
  EXPECT_NE(body.find("<Product seq=\"3\" outOfDate=\"true\" id=\"1003\" uninstallable=\"true\" autoUpdate=\"false\" "
                      "outOfDateDisplay=\"Version 2.0.5 is available\"><Current id=\"50003\"><Name>VLC media "
                      "player</Name><VersionString>2.0.5</VersionString>"),
            std::string::npos);
  EXPECT_NE(body.find("<Download size=\"1048576\">" + server.BaseUrl() + "/downloads/vlc.exe</Download>"),
            std::string::npos);
  EXPECT_NE(body.find("<Installable>true</Installable><SilentInstallable>false</SilentInstallable>"),
            std::string::npos);
  EXPECT_EQ(body.find("unknown"), std::string::npos);
  EXPECT_EQ(body.find("\n "), std::string::npos);  // nothing indented

  // Nothing was uploaded for this id, so the answer carries an error element in place of a report.
  auto other = Get("/vexil/installed/outOfDateReport?machineId=SI-10");
  EXPECT_NE(other->body.find("<Error code=\"17\"><ErrorMessage>bad id</ErrorMessage></Error>"), std::string::npos);
}

TEST_F(VexilServerTest, TheCatalogueCanBeChanged) {
  ASSERT_TRUE(client().Post(standin::CaServer::kPath, uploadOf("SI-9"), "text/xml"));
  standin::CatalogueEntry entry;
  // Upper case on purpose: the upload says unknown.exe, so the match has to ignore case.
  entry.executable = "UNKNOWN.EXE";
  entry.productId = 7;
  entry.version = "1.0";
  entry.autoUpdate = true;
  // Replaces the whole list, so the two products reported before drop out. The upload came
  // earlier, which shows that a report uses the catalogue of the moment it is asked for.
  server.vexil().SetCatalogue({entry});
  const auto report = server.vexil().Report("SI-9");
  ASSERT_EQ(report->size(), 1u);
  EXPECT_EQ((*report)[0].seq, 7);
  EXPECT_TRUE((*report)[0].outOfDate);  // no version uploaded
  EXPECT_NE(Get("/vexil/installed/outOfDateReport?machineId=SI-9")->body.find("autoUpdate=\"true\""),
            std::string::npos);
}

TEST_F(VexilServerTest, ScanStatesAndFailureOnDemand) {
  auto status = [&] { return Get("/vexil/getScanReport?scanId=scan-1")->body; };
  EXPECT_NE(status().find("<ScanReport><Status>COMPLETE</Status></ScanReport>"), std::string::npos);
  // Each request takes the next state and the last one repeats, hence FAILED twice below. With no
  // states set the answer is COMPLETE.
  server.vexil().SetScanStates({"IN_PROGRESS", "FAILED: no disk"});
  EXPECT_NE(status().find("<Status>IN_PROGRESS</Status>"), std::string::npos);
  EXPECT_NE(status().find("<Status>FAILED: no disk</Status>"), std::string::npos);
  EXPECT_NE(status().find("<Status>FAILED: no disk</Status>"), std::string::npos);
  EXPECT_NE(Get("/vexil/getScanReport?scanId=")->body.find("<Error code=\"17\">"), std::string::npos);

  // Queued answers go ahead of the scan states: two errors, then one raw body, then the states
  // again.
  server.vexil().AnswerError("getScanReport", 40, "later", 2);
  EXPECT_NE(status().find("<Error code=\"40\"><ErrorMessage>later</ErrorMessage></Error>"), std::string::npos);
  EXPECT_NE(status().find("<Error code=\"40\">"), std::string::npos);
  server.vexil().AnswerRaw("getScanReport", "<broken");
  EXPECT_EQ(status(), "<broken");
  EXPECT_NE(status().find("FAILED"), std::string::npos);
}

TEST_F(VexilServerTest, HeldRequestsWaitForTheRelease) {
  server.vexil().Hold();
  std::string body;
  // The request blocks until the release, so it needs its own thread.
  std::thread asker([&] { body = Get("/vexil/getScanReport?scanId=s")->body; });
  // Polls for roughly two seconds at least, then gives up, so a request that never arrives fails
  // the check below instead of looping forever.
  for (int i = 0; i < 2000 && server.vexil().Waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(server.vexil().Waiting(), 1);
  EXPECT_TRUE(body.empty());
  server.vexil().Release();
  // Joined before body is read again, because the thread writes it.
  asker.join();
  EXPECT_NE(body.find("COMPLETE"), std::string::npos);
  EXPECT_EQ(server.vexil().Waiting(), 0);

  // A stop releases what is held.
  server.vexil().Hold();
  // The result is dropped unread, since a stopping server may leave it without a response to
  // dereference.
  std::thread late([&] { Get("/vexil/getScanReport?scanId=s"); });
  for (int i = 0; i < 2000 && server.vexil().Waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  server.Stop();
  late.join();
}
