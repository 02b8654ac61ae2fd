#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/xml.h"
#include "catalogue/task_requests.h"
#include "catalogue/vexil.h"
#include "standin.h"
#include "support/temp_root.h"

using namespace std::chrono_literals;

namespace {

// The root element has an arbitrary name, so a test passing through here also shows that the
// parser does not depend on it.
std::string wrap(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<anyRoot>" + inner + "</anyRoot>"; }

// The chain a tasks/list answer gives, with the plain task classes.
TaskChain chainOf(const std::string& answer) {
  std::string error;
  XmlDocPtr doc = ParseXml(answer, error, XmlParseMode::Recover);
  EXPECT_TRUE(doc) << error;
  // The chain is built while doc still owns the tree. A failed parse gives an empty chain without
  // even a scan, so the kind comparison in the calling test fails too.
  return doc ? vexil::ParseTaskList(xmlDocGetRootElement(doc.get()), nullptr) : TaskChain{};
}

std::vector<int32_t> kindsOf(const TaskChain& chain) {
  std::vector<int32_t> kinds;
  for (const TaskPtr& task : chain) kinds.push_back(task->getKind());
  return kinds;
}

std::shared_ptr<vexilDownloadTask> downloadAt(const TaskChain& chain, size_t i) {
  auto download = std::dynamic_pointer_cast<vexilDownloadTask>(chain.at(i));
  // A non-fatal check: the index is reported and the null pointer is still returned. An index past
  // the end throws from at() before this point.
  EXPECT_TRUE(download) << "task " << i << " is no download";
  return download;
}

// A stand-in whose catalogue service answers the client.
class TaskRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fatal assertion ends the set-up here if the server gives no positive port, since the
    // base URL below depends on it.
    ASSERT_GT(server.Start(), 0);
    vexil::SetURL(server.BaseUrl() + "/vexil");
    vexil::SetForClient(true);
    vexil::ClearLastError();
  }
  void TearDown() override {
    vexil::SetURL("");
    vexil::SetForClient(false);
    server.Stop();
  }
  // Gives an empty string when nothing was recorded, so a comparison fails with a message instead
  // of calling back() on an empty list.
  std::string lastRequest() {
    const auto requests = server.tasks().Requests();
    return requests.empty() ? std::string() : requests.back();
  }
  // Each test has its own server, whose first key is TL-1. That is why the expected queries can
  // spell the key out.
  std::string newList() {
    std::string key;
    EXPECT_EQ(vexil::newTaskList(key, "SI-1"), vexil::kTaskRequestOk);
    return key;
  }

  testing_support::TempRoot root;
  // Declared after root, so it is destroyed before root.
  standin::Server server;
};

}  // namespace

TEST(TaskListAnswer, BuildsTheChainInDocumentOrderEndingWithOneScan) {
  const TaskChain chain = chainOf(wrap(
      "<TaskList><UninstallTask sequenceId=\"7\"/>"
      "<DownloadAndInstallTask versionId=\"501\" productId=\"11\"><Url>http://h/a.exe</Url>"
      "<DataWarehouseUrl>http://w/a.exe</DataWarehouseUrl><FileSize>2048</FileSize><Checksum>ABCDEF</Checksum>"
      "<ProductName>Alpha &amp; Co</ProductName><SilentSwitches>/S /v\"q\"</SilentSwitches></DownloadAndInstallTask>"
      "</TaskList><Other/>"
      "<TaskList><DownloadTask versionId=\"502\" productId=\"12\"><Url>http://h/b.zip</Url></DownloadTask>"
      "<Unknown/><DownloadAndInstallTask versionId=\"503\"><Url>http://h/c.exe</Url><SilentSwitches/>"
      "</DownloadAndInstallTask></TaskList>"));

  // Uninstall is 1, a download with an install 2, a plain download 5 and the scan 6. Two TaskList
  // elements still give one scan, at the very end, and the Other and Unknown elements add nothing.
  ASSERT_EQ(kindsOf(chain), (std::vector<int32_t>{1, 2, 5, 2, 6}));
  auto uninstall = std::dynamic_pointer_cast<vexilUninstTask>(chain[0]);
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(uninstall->getSequence(), "7");

  auto silentDownload = downloadAt(chain, 1);
  EXPECT_EQ(silentDownload->getUrl(), "http://h/a.exe");
  EXPECT_EQ(silentDownload->getDataWarehouseUrl(), "http://w/a.exe");
  EXPECT_EQ(silentDownload->getFileSize(), 2048);
  // The answer holds ABCDEF: the checksum is lower-cased on reading, while the other texts keep
  // their case.
  EXPECT_EQ(silentDownload->getChecksum(), "abcdef");
  EXPECT_EQ(silentDownload->getDisplayName(), "Alpha & Co");
  EXPECT_EQ(silentDownload->getVersionId(), "501");
  EXPECT_EQ(silentDownload->getProductId(), "11");
  auto silent = std::dynamic_pointer_cast<vexilSilentInstallTask>(silentDownload->getPostTask());
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->getKind(), TaskKindSilentInstall);
  EXPECT_EQ(silent->getSilentSwitch(), "/S /v\"q\"");
  EXPECT_EQ(silent->getPreTask(), silentDownload);

  EXPECT_FALSE(downloadAt(chain, 2)->getPostTask());
  // This task had an empty SilentSwitches element, which counts as no switches, so it gets the
  // plain install class.
  auto install = downloadAt(chain, 3)->getPostTask();
  ASSERT_TRUE(std::dynamic_pointer_cast<vexilInstallTask>(install));
  EXPECT_EQ(install->getKind(), TaskKindInstall);
  EXPECT_EQ(install->getPreTask(), chain[3]);
  for (const TaskPtr& task : chain) EXPECT_NE(task, install);  // an install is not in the chain
}

TEST(TaskListAnswer, ReadsEachDownloadChildAsTheAnswerGivesIt) {
  // Only the exact text "tbd" means no warehouse address; capitals or a trailing space make it an
  // ordinary value. A repeated child replaces the earlier one and is not appended to it: 0A1B
  // followed by FFEE gives ffee.
  const struct {
    const char* children;
    const char* url;
    const char* dataWarehouseUrl;
    const char* checksum;
  } cases[] = {
      {"<Url>u</Url><DataWarehouseUrl>tbd</DataWarehouseUrl>", "u", "", ""},
      {"<Url>u</Url><DataWarehouseUrl>TBD</DataWarehouseUrl>", "u", "TBD", ""},
      {"<Url>u</Url><DataWarehouseUrl>tbd </DataWarehouseUrl>", "u", "tbd ", ""},
      {"<Url>first</Url><Url>second</Url>", "second", "", ""},
      {"<Checksum>0A1B</Checksum><Checksum>FFEE</Checksum>", "", "", "ffee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children);
    const TaskChain chain = chainOf(wrap(std::string("<TaskList><DownloadTask>") + c.children +
                                         "</DownloadTask></TaskList>"));
    ASSERT_EQ(kindsOf(chain), (std::vector<int32_t>{5, 6}));
    auto download = downloadAt(chain, 0);
    EXPECT_EQ(download->getUrl(), c.url);
    EXPECT_EQ(download->getDataWarehouseUrl(), c.dataWarehouseUrl);
    EXPECT_EQ(download->getChecksum(), c.checksum);
  }
}

// An empty sequenceId is treated like a missing one and the uninstall is dropped. An answer that
// parses but holds no tasks still ends in a scan, unlike a failed request, which gives an empty
// chain.
TEST(TaskListAnswer, AnUninstallWithoutSequenceAndAListWithoutTasksGiveOnlyTheScan) {
  for (const char* answer : {"<TaskList><UninstallTask sequenceId=\"\"/><UninstallTask/></TaskList>", "",
                             "<TaskList/><TaskList/>"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(kindsOf(chainOf(wrap(answer))), (std::vector<int32_t>{6}));
  }
}

TEST(TaskListAnswer, TakesAtMostTheBoundFromOneAnswer) {
  std::string tasks;
  for (size_t i = 0; i < vexil::kMaxTasksPerList + 5; ++i)
    tasks += "<UninstallTask sequenceId=\"" + std::to_string(i + 1) + "\"/>";
  // Each list alone exceeds the bound by five, so the result shows that the bound covers the whole
  // answer and not each list. With a bound of 10, two lists of 15 would give 10 tasks plus the
  // scan, which is not counted against it.
  const TaskChain chain = chainOf(wrap("<TaskList>" + tasks + "</TaskList><TaskList>" + tasks + "</TaskList>"));
  ASSERT_EQ(chain.size(), vexil::kMaxTasksPerList + 1);
  EXPECT_EQ(chain.back()->getKind(), TaskKindScan);
}

TEST(TaskListAnswer, UsesTheCreatorsAndFallsBackToThePlainClasses) {
  int made = 0;
  TaskCreators creators;
  creators.download = [&] {
    ++made;
    return std::make_shared<vexilDownloadTask>(nullptr);
  };
  creators.install = [] { return std::make_shared<vexilScanTask>(); };  // not an install: replaced
  std::string error;
  XmlDocPtr doc = ParseXml(wrap("<TaskList><DownloadAndInstallTask><Url>u</Url></DownloadAndInstallTask></TaskList>"),
                           error);
  const TaskChain chain = vexil::ParseTaskList(xmlDocGetRootElement(doc.get()), &creators);
  EXPECT_EQ(made, 1);
  // The creator passed no task data, yet the object arrives as kind 2 with a post task, so the
  // parser fills in what a creator returns.
  ASSERT_EQ(kindsOf(chain), (std::vector<int32_t>{2, 6}));
  EXPECT_TRUE(std::dynamic_pointer_cast<vexilInstallTask>(chain[0]->getPostTask()));
}

TEST_F(TaskRequestTest, NewListAsksForTheClientAndTakesTheKey) {
  std::string key = "stale";
  EXPECT_EQ(vexil::newTaskList(key, "SI 1&x=2"), vexil::kTaskRequestOk);
  EXPECT_EQ(key, "TL-1");
  // Escaping keeps the "&x=2" inside the machine id; unescaped it would read as a parameter of its
  // own.
  EXPECT_EQ(lastRequest(), "/vexil/tasks/new?machineId=SI%201%26x%3D2&forKivClient=true");

  vexil::SetForClient(false);
  EXPECT_EQ(vexil::newTaskList(key, "SI-1"), vexil::kTaskRequestOk);
  EXPECT_EQ(key, "TL-2");
  // With the flag off the parameter is left out altogether, not sent as false.
  EXPECT_EQ(lastRequest(), "/vexil/tasks/new?machineId=SI-1");
}

TEST_F(TaskRequestTest, NewListFailsWithoutAKey) {
  // The first three answers are well-formed XML without a usable key and share one message. An
  // Error element is reported as its code, a dash and its message.
  const struct {
    const char* answer;
    const char* lastError;
  } cases[] = {
      {"<TaskList/>", "No task list key"},
      {"", "No task list key"},
      {"<TaskList key=\"\"/>", "No task list key"},
      {"<Error code=\"9\"><ErrorMessage>busy</ErrorMessage></Error>", "9 - busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server.tasks().AnswerRaw("new", wrap(c.answer));
    std::string key = "stale";
    EXPECT_EQ(vexil::newTaskList(key, "SI-1"), vexil::kTaskRequestRefused);
    // The stale value must be cleared on failure, so a caller cannot go on with an old key.
    EXPECT_EQ(key, "");
    EXPECT_EQ(vexil::GetLastError(), c.lastError);
  }
}

TEST_F(TaskRequestTest, AddSendsTheOperationOfEachRequest) {
  const std::string key = newList();
  // The add functions share one signature, so a function pointer can select them. The query is
  // compared as a whole string, which also fixes the order of the parameters.
  const struct {
    int32_t (*add)(const std::string&, int32_t, const std::string&);
    int32_t ids;
    const char* query;
  } cases[] = {
      {vexil::addDownloadTask, 50001, "op=DL&machineId=SI-1&ids=50001&vref=true&taskListId=TL-1"},
      {vexil::addDownloadAndInstallTask, 50002, "op=DLNINST&machineId=SI-1&ids=50002&vref=true&taskListId=TL-1"},
      {vexil::addDownloadAndOpenTask, 50003, "op=DLNOPEN&machineId=SI-1&ids=50003&vref=true&taskListId=TL-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.add("SI-1", c.ids, key), vexil::kTaskRequestOk);
    EXPECT_EQ(lastRequest(), std::string("/vexil/tasks/add?") + c.query);
  }
  // An uninstall names the product, without "vref"; this one the machine
  // never uploaded, so the service refuses it.
  EXPECT_EQ(vexil::addUninstallTask("SI-1", 1003, key), vexil::kTaskRequestRefused);
  EXPECT_EQ(lastRequest(), "/vexil/tasks/add?op=UNINST&machineId=SI-1&ids=1003&taskListId=TL-1");
  EXPECT_EQ(vexil::GetLastError(), "22 - unknown product 1003");
}

// An HTTP error status counts as failed. An empty body, an error answer from the service and an
// unset URL count as refused.
TEST_F(TaskRequestTest, AddReportsHowItFailed) {
  const std::string key = newList();
  server.FailNext("/vexil/tasks/add", 500);
  EXPECT_EQ(vexil::addDownloadAndInstallTask("SI-1", 50001, key), vexil::kTaskRequestFailed);
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 500");

  server.tasks().AnswerRaw("add", "");
  EXPECT_EQ(vexil::addDownloadAndInstallTask("SI-1", 50001, key), vexil::kTaskRequestRefused);
  EXPECT_EQ(vexil::GetLastError(), "No response data");

  EXPECT_EQ(vexil::addDownloadAndInstallTask("SI-1", 50001, "TL-404"), vexil::kTaskRequestRefused);
  EXPECT_EQ(vexil::GetLastError(), "22 - unknown task list TL-404");

  vexil::SetURL("");
  EXPECT_EQ(vexil::addDownloadAndInstallTask("SI-1", 50001, key), vexil::kTaskRequestRefused);
  EXPECT_EQ(vexil::GetLastError(), "No vexil URL");
}

TEST_F(TaskRequestTest, ListGivesTheCataloguesDownloadsOnTheStandIn) {
  auto catalogue = standin::VexilServer::DefaultCatalogue();
  catalogue[1].silentInstallable = true;  // 7-Zip, version 50002
  // The changed catalogue has to be in place before the adds and the list request that rely on it.
  server.vexil().SetCatalogue(catalogue);
  const std::string key = newList();
  ASSERT_EQ(vexil::addDownloadAndInstallTask("SI-1", 50002, key), vexil::kTaskRequestOk);
  ASSERT_EQ(vexil::addDownloadAndOpenTask("SI-1", 50002, key), vexil::kTaskRequestOk);
  ASSERT_EQ(vexil::addDownloadTask("SI-1", 50001, key), vexil::kTaskRequestOk);

  const TaskChain chain = vexil::getTaskList(nullptr, key);
  EXPECT_EQ(lastRequest(), "/vexil/tasks/list?taskListId=TL-1");
  // The tasks come back in the order they were added: install, open, plain download, then the
  // scan. The first two name the same version, and neither is merged away.
  ASSERT_EQ(kindsOf(chain), (std::vector<int32_t>{2, 2, 5, 6}));
  auto silentInstall = downloadAt(chain, 0);
  EXPECT_EQ(silentInstall->getUrl(), server.downloads().Url("7zfm.exe"));
  // Holds only while the catalogue's checksum is in lower case, because the parser lower-cases
  // what it reads.
  EXPECT_EQ(silentInstall->getChecksum(), catalogue[1].checksum);
  EXPECT_EQ(silentInstall->getDisplayName(), "7-Zip");
  EXPECT_EQ(silentInstall->getVersionId(), "50002");
  EXPECT_EQ(silentInstall->getDataWarehouseUrl(), "");
  auto silent = std::dynamic_pointer_cast<vexilSilentInstallTask>(silentInstall->getPostTask());
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->getSilentSwitch(), "/S");
  // Download and open: an interactive install, which opens what it got.
  EXPECT_EQ(downloadAt(chain, 1)->getPostTask()->getKind(), TaskKindInstall);
  EXPECT_EQ(downloadAt(chain, 2)->getUrl(), server.downloads().Url("notepad2.exe"));
}

TEST_F(TaskRequestTest, AFailedListGivesNoTasksAtAll) {
  server.tasks().AnswerError("list", 17, "bad id");
  // An empty chain, without the closing scan, is how a caller tells a failed request from a list
  // that has no tasks.
  EXPECT_TRUE(vexil::getTaskList(nullptr, "TL-1").empty());
  EXPECT_EQ(vexil::GetLastError(), "17 - bad id");

  server.tasks().AnswerRaw("list", "");
  EXPECT_TRUE(vexil::getTaskList(nullptr, "TL-1").empty());
  EXPECT_EQ(vexil::GetLastError(), "No response data");

  server.FailNext("/vexil/tasks/list", 503);
  EXPECT_TRUE(vexil::getTaskList(nullptr, "TL-1").empty());
  EXPECT_EQ(vexil::GetLastError(), "HTTP Error 503");

  // The tolerant read still refuses what the strict one refuses for safety:
  // entities, and a parse that a limit stopped.
  server.tasks().AnswerRaw("list", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
  EXPECT_TRUE(vexil::getTaskList(nullptr, "TL-1").empty());
  EXPECT_EQ(vexil::GetLastError(), "Malformed XML");
  std::string deep;
  // libxml2 by default stops at 256 nested elements, so 300 go past the limit. The missing end
  // tags alone would not cause the refusal, as the next test shows.
  for (int i = 0; i < 300; ++i) deep += "<TaskList>";
  server.tasks().AnswerRaw("list", "<a>" + deep + "<DownloadTask/>");
  EXPECT_TRUE(vexil::getTaskList(nullptr, "TL-1").empty());
  EXPECT_EQ(vexil::GetLastError(), "Malformed XML");
}

TEST_F(TaskRequestTest, ADamagedListStillGivesWhatItHolds) {
  // The DownloadTask and vexil elements are never closed. The tolerant parse keeps the part it
  // could read, so the download arrives with its URL.
  server.tasks().AnswerRaw("list", "<vexil><TaskList><DownloadTask versionId=\"5\"><Url>u</Url></TaskList>");
  const TaskChain chain = vexil::getTaskList(nullptr, "TL-1");
  ASSERT_EQ(kindsOf(chain), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(downloadAt(chain, 0)->getUrl(), "u");
  // A repaired answer counts as a success and leaves no error text behind.
  EXPECT_EQ(vexil::GetLastError(), "");
}
