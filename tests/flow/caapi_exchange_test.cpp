// The exchange with the stand-in CA server on 127.0.0.1: success, and every
// way it can fail, each losing nothing.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/helpers.h"
#include "base/settings.h"
#include "caapi_fixture.h"
#include "catalogue/caapi.h"
#include "inventory/exclusion_list.h"
#include "inventory/watch_list.h"
#include "service/serv_core.h"
#include "standin.h"

using namespace caapi_testing;
using namespace std::chrono_literals;

namespace {

constexpr char kEarlierList[] = R"(<exclusion revDate="2010-10-10"><item name="old.exe"/></exclusion>)";

class ExchangeTest : public CaapiTest {
 protected:
  void SetUp() override {
    CaapiTest::SetUp();
    ASSERT_GT(server.Start(), 0);
    // The server's port is known only after Start, so the address is stored here, and LoadProfile
    // has to come later to take it into the client.
    SetStringSetting(L"ClientLink URL", s2ws(CaUrl()));
    listPath = GetDataFolder() + L"\\exclusionlist.xml";
    ASSERT_TRUE(plat::WriteFileAtomic(listPath, kEarlierList));
    list.SetFilePath(listPath);
    ASSERT_TRUE(list.LoadFile());
    caapi.SetExclusionList(&list);
    caapi.LoadProfile();
  }

  std::string CaUrl() const { return server.BaseUrl() + standin::CaServer::kPath; }

  // Walks the fields by index up to kFieldCount, so a field added to the enum is compared by the
  // failure test with no change here.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> all;
    for (size_t f = 0; f < Caapi::kFieldCount; ++f) all.push_back(caapi.Get(static_cast<Caapi::Field>(f)));
    return all;
  }

  standin::Server server;
  // The client holds a pointer to this list. Members are destroyed in reverse order, so declaring
  // the list before caapi keeps it alive for as long as the client.
  ExclusionList list;
  std::wstring listPath;
  Caapi caapi;
};

}  // namespace

TEST_F(ExchangeTest, TheFirstExchangeAndAFullUpload) {
  standin::CaSettings settings = server.ca().Settings();
  settings.exclusion = R"(<exclusion revDate="2013-05-01"><item name="new.exe"/></exclusion>)";
  server.ca().SetSettings(settings);
  // A null list asks for the header-only exchange, which the server records as not full and
  // answers without a new scan id.
  ASSERT_EQ(caapi.SendWatchList(nullptr), 0);
  ASSERT_EQ(server.ca().Uploads().size(), 1u);
  const standin::CaUpload first = server.ca().Uploads()[0];
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(first.problems.empty()) << first.problems.front();
  EXPECT_FALSE(first.full);
  EXPECT_EQ(TempFile(L"send2ca.xml"), first.body);
  EXPECT_TRUE(TempFile(L"respFromCa.xml"));
  EXPECT_EQ(caapi.GetMachineId(), "SI-1");
  EXPECT_EQ(caapi.GetUiURL(), server.BaseUrl() + "/ui/");
  EXPECT_EQ(caapi.GetVexilLinkURL(), server.BaseUrl() + "/vexil/");
  EXPECT_EQ(caapi.GetNewScanId(), "");
  EXPECT_EQ(list.GetRevDate(), L"2013-05-01");
  EXPECT_TRUE(list.HasName(L"new.exe"));

  // The full upload of a watch list, in sequence order, after the scan id
  // was emptied; it carries the machine id and the new list's date.
  root.WriteFile(L"C:\\Program Files\\Tool\\tool.exe", "tool");
  root.WriteFile(L"C:\\Program Files\\Suite\\suite.exe", "suite");
  WatchList watchList(WatchList::SystemFolders{});
  auto tool = std::make_shared<WatchListFileElement>(L"C:\\Program Files\\Tool\\tool.exe");
  // The tool goes into the watch list first but has the higher number, so plain insertion order
  // would fail the Sequence checks below.
  tool->SetSequenceNumber(2);
  auto suite = std::make_shared<WatchListParentElement>(L"C:\\Program Files\\Suite");
  suite->SetSequenceNumber(1);
  auto suiteExe = std::make_shared<WatchListFileElement>(L"C:\\Program Files\\Suite\\suite.exe");
  ASSERT_TRUE(suite->AddChild(suiteExe));
  ASSERT_TRUE(watchList.InsertElement(tool));
  ASSERT_TRUE(watchList.InsertElement(suite));
  ASSERT_TRUE(watchList.InsertElement(suiteExe));
  caapi.SetScanId("");
  const Caapi::Elements elements = watchList.GetSortedElements();
  ASSERT_EQ(caapi.SendWatchList(&elements), 0);
  // Asserted rather than expected, because the next line indexes the second upload.
  ASSERT_EQ(server.ca().Uploads().size(), 2u);
  const standin::CaUpload full = server.ca().Uploads()[1];
  EXPECT_TRUE(full.problems.empty()) << full.problems.front();
  EXPECT_TRUE(full.full);
  EXPECT_EQ(full.machineId, "SI-1");
  Parsed doc(full.body);
  EXPECT_EQ(GetNodeText(At(doc.root(), "authentication/exclusionListDate")), "2013-05-01");
  // An emptied scan id leaves the element out altogether instead of sending it with no text.
  EXPECT_EQ(At(doc.root(), "scanid"), nullptr);
  const std::vector<xmlNode*> items = ChildrenNamed(At(doc.root(), "software.scanned"), "item");
  ASSERT_EQ(items.size(), 2u);  // the folder's file only inside the folder
  EXPECT_EQ(GetNodeText(At(items[0], "Sequence")), "1");
  EXPECT_EQ(GetAttributeText(items[0], "holistic"), "true");
  EXPECT_EQ(GetNodeText(At(items[1], "Sequence")), "2");
  EXPECT_EQ(caapi.GetNewScanId(), "scan-1");

  // The scan id from the answer ends up in the "Scan ID" setting, the same one LoadProfile reads
  // for the next upload.
  caapi.SaveProfile();
  EXPECT_EQ(GetStringSetting(L"Machine ID"), L"SI-1");
  EXPECT_EQ(GetStringSetting(L"Scan ID"), L"scan-1");
  EXPECT_EQ(GetStringSetting(L"UI URL"), s2ws(server.BaseUrl() + "/ui/"));
}

TEST_F(ExchangeTest, FailuresGiveTheirCodeAndLoseNothing) {
  int closedPort = 0;
  {
    // Starting a server and letting the scope destroy it yields a port number that nothing listens
    // on any more, so a connection to it is refused.
    standin::Server closed;
    closedPort = closed.Start();
  }
  // One int carries three kinds of failure: a curl code when the transfer fails, the HTTP status
  // when the server refuses, and kExchangeFailed when an answer arrives but cannot be used. Each
  // prepare step captures by reference and acts only when the loop calls it.
  const struct {
    const char* name;
    std::function<void()> prepare;
    int result;
  } cases[] = {
      {"connection refused",
       [&] { caapi.SetCAServerURL("http://127.0.0.1:" + std::to_string(closedPort) + standin::CaServer::kPath); },
       CURLE_COULDNT_CONNECT},
      {"time-out",
       [&] {
         // The limit of 300 ms runs out long before the server's 10 s delay, so the time-out is
         // certain and the case stays short.
         HttpLimits limits;
         limits.totalTimeout = 300ms;
         caapi.SetHttpLimits(limits);
         server.ca().SetDelay(10s);
       },
       CURLE_OPERATION_TIMEDOUT},
      {"HTTP 500", [&] { server.FailNext(standin::CaServer::kPath, 500); }, 500},
      {"HTTP 404", [&] { caapi.SetCAServerURL(server.BaseUrl() + "/no-such-path"); }, 404},
      {"an error document", [&] { server.ca().AnswerError(17, "Unknown machine"); }, Caapi::kExchangeFailed},
      {"a malformed answer", [&] { server.ca().AnswerRaw("<wickcheck><status><uiUrl>x</ui"); },
       Caapi::kExchangeFailed},
      {"an empty answer", [&] { server.ca().AnswerRaw(""); }, Caapi::kExchangeFailed},
      {"a dropped connection", [&] { server.FailNext(standin::CaServer::kPath, 0); }, CURLE_GOT_NOTHING},
      {"an address of another scheme", [&] { caapi.SetCAServerURL("file:///etc/passwd"); },
       CURLE_UNSUPPORTED_PROTOCOL},
  };
  // Known, non-empty values are set first, so a failed exchange that cleared or overwrote them
  // would show in the snapshot.
  caapi.SetMachineId("SI-5");
  caapi.SetUiURL("http://127.0.0.1/old-ui");
  const std::vector<std::string> before = Snapshot();
  const std::string url = CaUrl();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file left by the case before, so finding it afterwards proves that this case
    // wrote it, even when no connection was made.
    plat::DeleteFileAt(plat::TempFolder() + L"\\send2ca.xml");
    c.prepare();
    const int result = caapi.SendWatchList(nullptr);
    // How a dropped connection is reported depends on how the close reaches the client, so three
    // curl codes are accepted.
    if (c.result == CURLE_GOT_NOTHING)
      EXPECT_TRUE(result == CURLE_GOT_NOTHING || result == CURLE_RECV_ERROR || result == CURLE_PARTIAL_FILE)
          << result;
    else
      EXPECT_EQ(result, c.result);
    std::vector<std::string> after = Snapshot();
    // Some cases change the server address themselves, so that one field is put back before the
    // comparison. All the others must be untouched.
    after[Caapi::caServerURL] = url;
    EXPECT_EQ(after, before);
    EXPECT_EQ(plat::ReadWholeFile(listPath), std::string(kEarlierList));
    EXPECT_EQ(list.GetRevDate(), L"2010-10-10");
    EXPECT_TRUE(TempFile(L"send2ca.xml")) << "the upload is kept before it is sent";
    // The address, the limits and the delay would outlast their case, so they are reset to keep
    // the cases independent.
    caapi.SetCAServerURL(url);
    caapi.SetHttpLimits(HttpLimits{});
    server.ca().SetDelay(0ms);
  }
}

TEST_F(ExchangeTest, TheServiceCoreKeepsTheAnswerOnlyAfterASuccessfulExchange) {
  SetStringSetting(L"ClientUpdate URL", L"http://127.0.0.1/pending.exe");
  SetStringSetting(L"ClientUpdate Version", L"2.0");

  // A failed start-up exchange: the pending update offer stays.
  server.FailNext(standin::CaServer::kPath, 503);
  CRunCore::GetInstance()->InitCore(true);
  CServCore* core = CServCore::GetInstance();
  ASSERT_NE(core->GetCaapi(), nullptr);
  EXPECT_EQ(core->GetCaapi()->GetExclusionList(), core->GetExclusionList());
  EXPECT_EQ(core->GetExclusionList()->GetRevDate(), L"2010-10-10");  // loaded when the core was made
  EXPECT_TRUE(core->IsFirstRun());
  EXPECT_EQ(GetStringSetting(L"ClientUpdate URL"), L"http://127.0.0.1/pending.exe");
  EXPECT_EQ(GetStringSetting(L"Machine ID"), L"");
  CServCore::Destroy();

  // A successful one: the answer is stored, and the offer it no longer
  // carries is withdrawn.
  CRunCore::GetInstance()->InitCore(true);
  // Destroy ended the earlier core, so the old pointer must not be used and the instance is
  // fetched again.
  core = CServCore::GetInstance();
  // One, not two: the request answered with 503 is not counted among the uploads.
  EXPECT_EQ(server.ca().Uploads().size(), 1u);
  EXPECT_EQ(GetStringSetting(L"Machine ID"), L"SI-1");
  EXPECT_EQ(GetStringSetting(L"UI URL"), s2ws(server.BaseUrl() + "/ui/"));
  // nullopt tells a removed value from one that is stored but empty.
  EXPECT_EQ(QueryProductValue(L"ClientUpdate URL"), std::nullopt);
  EXPECT_EQ(QueryProductValue(L"ClientUpdate Version"), std::nullopt);
  CRunCore::GetInstance()->InitCore(true);  // a second start-up exchange does nothing
  EXPECT_EQ(server.ca().Uploads().size(), 1u);
  CServCore::Destroy();
}
