#include "ca_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "standin.h"

namespace {

constexpr char kContentType[] = "text/xml; charset=\"utf-8\"";

// Returns the document up to the end of systemProfile and leaves the ornvel element open, so the
// caller must append the closing tag. There are two timestamps: one before authentication and one
// inside systemProfile. The malformed cases below search from the front and so hit the first.
std::string Header(const std::string& authentication = "<machinename>pc</machinename>"
                                                       "<exclusionListDate>2001-01-01</exclusionListDate>") {
  return "<?xml version=\"1.0\"?>\n<ornvel xmlns=\"urn:x\" revision=\"0\" clientPlatform=\"Windows\" "
         "clientVersion=\"2.0.0.0\"><timestamp>2013-05-01T14:30:00+0200</timestamp>"
         "<authentication>" +
         authentication +
         "</authentication><systemProfile><platform>Windows</platform><manufacturer/><model/>"
         "<operatingSystem><name/><version/><location/></operatingSystem>"
         "<architecture><type/><info/><processors/></architecture><physicalRam/>"
         "<clientinfo><version type=\"Kiv\">2.0.0.0</version>"
         "<matchdata type=\"MD5\">98765432101FEDCBAm9n8b7v6c5x4z3l2</matchdata></clientinfo>"
         "<display><resolution/></display><timestamp>2013-05-01T14:30:00+0200</timestamp></systemProfile>";
}

// The rows of a file without the item tags and without a Sequence, so that they fit both into an
// item, after its Sequence, and into a folder's element.
const std::string kFileRows =
    "<Md5Id/><SHA256Id src=\"exe\"/><ProcessIdentity><BaseName>a.exe</BaseName><PathName>C:\\a.exe</PathName>"
    "</ProcessIdentity><ProgName>A</ProgName><PackageName/><Source>exe</Source><ExecutableName>a.exe</ExecutableName>"
    "<CanUninstall>false</CanUninstall><ShortcutName/><TargetName>C:\\a.exe</TargetName>";

// Without an argument the document has no software.scanned element, and the server records such an
// upload as not full.
std::string Upload(const std::string& software = "") { return Header() + software + "</ornvel>\n"; }

// One file item of the inventory at `path`.
std::string FileItem(int sequence, const std::string& path) {
  // The path goes in twice, as PathName and as TargetName, while BaseName stays a.exe whatever the
  // path is.
  return "<item><Sequence>" + std::to_string(sequence) +
         "</Sequence><Md5Id/><SHA256Id src=\"exe\"/><ProcessIdentity><BaseName>a.exe</BaseName><PathName>" + path +
         "</PathName></ProcessIdentity><ProgName>A</ProgName><PackageName/><Source>exe</Source><ExecutableName>"
         "a.exe</ExecutableName><CanUninstall>false</CanUninstall><ShortcutName/><TargetName>" +
         path + "</TargetName></item>";
}

// A product folder with one file, then that file as an item of its own
// (without a sequence id of its own), then an independent file.
std::string Inventory(const std::string& folderFile = FileItem(0, "C:\\P\\a.exe"),
                      const std::string& lastFile = FileItem(3, "C:\\Q.exe")) {
  // The default items carry the ids 2, 0 and 3 and the paths C:\P\*, C:\P\a.exe and C:\Q.exe,
  // which is sound. A case breaks one rule through a parameter: id 2 on the last file collides
  // with the folder's, and C:\A.exe as the last path sorts before C:\P.
  return "<software.scanned revision=\"0\"><item holistic=\"true\"><Sequence>2</Sequence><PathName>C:\\P\\*"
         "</PathName><CanUninstall>true</CanUninstall><element>" +
         kFileRows + "</element></item>" + folderFile + lastFile + "</software.scanned>";
}

// GoogleTest builds a new fixture for each test, so each has its own server with no uploads
// recorded yet; the tests index Uploads() from 0 on that ground.
class CaServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server.Start(), 0); }

  // Expects status 200 for refused uploads too, because the server reports a refusal as an Error
  // element in the body. A test that wants another status needs its own client.
  std::string Post(const std::string& body, const char* contentType = kContentType) {
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Post(standin::CaServer::kPath, body, contentType);
    // The ASSERT macros work only in functions that return void, so the failure is recorded here
    // and the next line leaves before the empty result is dereferenced.
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    return res->body;
  }

  standin::Server server;
};

}  // namespace

TEST_F(CaServerTest, ASoundUploadGetsTheSettings) {
  const std::string answer = Post(Upload());
  ASSERT_EQ(server.ca().Uploads().size(), 1u);
  const standin::CaUpload upload = server.ca().Uploads()[0];
  // The streamed message is evaluated only when the expectation fails, so front() is not reached
  // while problems is empty.
  EXPECT_TRUE(upload.problems.empty()) << upload.problems.front();
  EXPECT_FALSE(upload.full);
  EXPECT_EQ(upload.body, Upload());
  EXPECT_EQ(upload.contentType, kContentType);
  const std::string base = server.BaseUrl();
  EXPECT_NE(answer.find("<set-machine-id>SI-1</set-machine-id>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<uiUrl>" + base + "/ui/</uiUrl>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<clientVexil>" + base + "/vexil/</clientVexil>"), std::string::npos);
  EXPECT_NE(answer.find("<helpage>" + base + "/help/</helpage>"), std::string::npos);
  EXPECT_EQ(answer.find("<scanid>"), std::string::npos);  // only a full upload gets a scan id
  EXPECT_EQ(answer.find("<clientupdate"), std::string::npos);
}

TEST_F(CaServerTest, AFullInventoryInPathOrderIsSound) {
  Post(Upload(Inventory()));
  const standin::CaUpload upload = server.ca().Uploads().at(0);
  EXPECT_TRUE(upload.full);
  EXPECT_TRUE(upload.problems.empty()) << upload.problems.front();
}

TEST_F(CaServerTest, MachineAndScanIds) {
  // C:\a.exe before C:\P\* is path order only if case is ignored: by byte value P (0x50) comes
  // before a (0x61). The test expects no problems, so the order check must not compare raw bytes.
  const std::string full = Upload(
      "<software.scanned revision=\"0\"><item><Sequence>1</Sequence>" + kFileRows +
      "</item><item holistic=\"true\"><Sequence>2</Sequence><PathName>C:\\P\\*</PathName>"
      "<CanUninstall>true</CanUninstall><element>" + kFileRows + "</element></item></software.scanned>");
  // The same body posted twice gets scan-1 and then scan-2, so the id does not depend on the
  // content.
  EXPECT_NE(Post(full).find("<scanid>scan-1</scanid>"), std::string::npos);
  EXPECT_NE(Post(full).find("<scanid>scan-2</scanid>"), std::string::npos);
  EXPECT_TRUE(server.ca().Uploads()[0].full);
  EXPECT_TRUE(server.ca().Uploads()[0].problems.empty()) << server.ca().Uploads()[0].problems.front();
  // A machine that has an id keeps it.
  const std::string known = Header("<machinename>pc</machinename><machineid>SI-77</machineid>"
                                   "<exclusionListDate>2001-01-01</exclusionListDate>") +
                            "</ornvel>\n";
  EXPECT_NE(Post(known).find("<set-machine-id>SI-77</set-machine-id>"), std::string::npos);
}

TEST_F(CaServerTest, ConfiguredSettings) {
  standin::CaSettings settings;
  // An empty machine id is still sent, as an empty element. The scan id set next is sent although
  // this upload has no inventory.
  settings.machineId = "";
  settings.scanId = "scan-x";
  // The server puts its own base URL in place of {base}, which lets a setting name an address
  // before the port is known to the test.
  settings.uiUrl = "{base}/page/";
  settings.clientUpdateUrl = "{base}/update.exe";
  settings.clientUpdateVersion = "2.1";
  settings.exclusion = "<exclusion revDate=\"2013-05-01\"><item name=\"a.exe\"/></exclusion>";
  server.ca().SetSettings(settings);
  const std::string answer = Post(Upload());
  EXPECT_NE(answer.find("<set-machine-id></set-machine-id><scanid>scan-x</scanid>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<clientupdate version=\"2.1\">" + server.BaseUrl() + "/update.exe</clientupdate>"),
            std::string::npos);
  EXPECT_NE(answer.find("<uiUrl>" + server.BaseUrl() + "/page/</uiUrl>"), std::string::npos);
  EXPECT_NE(answer.find(*settings.exclusion), std::string::npos);
  // The new CaSettings was given no help address and the element is left out, whereas a server
  // with untouched settings sends it.
  EXPECT_EQ(answer.find("<helpage>"), std::string::npos);
}

TEST_F(CaServerTest, UploadsThatBreakTheProtocolAreNotedAndRefused) {
  const struct {
    const char* name;
    std::string body;
    const char* contentType;
  } cases[] = {
      {"another content type", Upload(), "application/xml"},
      {"not XML", "hello", kContentType},
      {"no authentication", [] {
         std::string b = Upload();
         const size_t from = b.find("<authentication>");
         return b.erase(from, b.find("<systemProfile>") - from);
       }(),
       kContentType},
      {"children out of order", [] {
         std::string b = Upload();
         // Finds the stamp before authentication and moves it behind that element. The document
         // stays well-formed and complete, so the order is all that is wrong.
         const size_t from = b.find("<timestamp>");
         const std::string stamp = b.substr(from, b.find("<authentication>") - from);
         b.erase(from, stamp.size());
         return b.insert(b.find("<systemProfile>"), stamp);
       }(),
       kContentType},
      {"a time stamp without zone", [] {
         std::string b = Upload();
         // Only the first stamp loses its zone and becomes 2013-05-01T14:30:00; the one in
         // systemProfile stays sound.
         return b.replace(b.find("+0200"), 5, "");
       }(),
       kContentType},
      {"an item without Sequence", Upload("<software.scanned revision=\"0\"><item>" + kFileRows + "</item></software.scanned>"),
       kContentType},
      {"two items with one sequence id", Upload(Inventory(FileItem(0, "C:\\P\\a.exe"), FileItem(2, "C:\\Q.exe"))),
       kContentType},
      {"items out of path order", Upload(Inventory(FileItem(0, "C:\\P\\a.exe"), FileItem(3, "C:\\A.exe"))),
       kContentType},
      {"a folder without children",
       Upload("<software.scanned revision=\"0\"><item holistic=\"true\"><Sequence>2</Sequence><PathName>C:\\P\\*"
              "</PathName><CanUninstall>true</CanUninstall></item></software.scanned>"),
       kContentType},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Post(c.body, c.contentType);
    EXPECT_NE(answer.find("<Error code=\"400\"><ErrorMessage>"), std::string::npos) << answer;
    // A refused upload is recorded as well, so the count grows by one per case, and back() is the
    // upload of this case.
    ASSERT_EQ(server.ca().Uploads().size(), ++seen);
    EXPECT_FALSE(server.ca().Uploads().back().problems.empty());
  }
}

TEST_F(CaServerTest, FailureOnDemand) {
  server.ca().AnswerError(17, "Unknown <machine>");
  EXPECT_NE(Post(Upload()).find("<Error code=\"17\"><ErrorMessage>Unknown &lt;machine&gt;</ErrorMessage>"),
            std::string::npos);
  // The raw answer serves two uploads here and, without a count, one. The fourth post after this
  // line gets the normal answer again.
  server.ca().AnswerRaw("<broken", 2);
  EXPECT_EQ(Post(Upload()), "<broken");
  EXPECT_EQ(Post(Upload()), "<broken");
  server.ca().AnswerRaw("");
  EXPECT_EQ(Post(Upload()), "");
  EXPECT_NE(Post(Upload()).find("<status>"), std::string::npos);

  // This failure is set on the server for a path and changes the HTTP status itself, so Post,
  // which expects 200, cannot be used.
  server.FailNext(standin::CaServer::kPath, 500);
  httplib::Client client("127.0.0.1", server.port());
  EXPECT_EQ(client.Post(standin::CaServer::kPath, Upload(), kContentType)->status, 500);
}

TEST_F(CaServerTest, ASlowAnswerIsReleasedWhenTheServerStops) {
  // Far longer than a test run should take, so the join below returns soon only if the wait is
  // really cut short.
  server.ca().SetDelay(std::chrono::minutes(10));
  std::string answer;
  // Post blocks until the answer comes, hence the second thread. It writes answer, which may be
  // read only after the join.
  std::thread request([&] { answer = Post(Upload()); });
  while (server.ca().Uploads().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above ends once the upload is recorded, which therefore has to happen before the
  // delay. The released answer is still the normal one, with its status element.
  server.ca().CancelWaits();
  request.join();
  EXPECT_NE(answer.find("<status>"), std::string::npos);
  server.Stop();
}
