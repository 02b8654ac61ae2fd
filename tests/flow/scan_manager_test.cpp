// Whole scans on a fixture machine against the stand-in servers: inventory,
// upload, scan-report poll, out-of-date report, list swap and saves, and
// every way a scan ends early.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inventory/digest.h"
#include "platform/files.h"
#include "support/refusing_port.h"
#include "scan_fixture.h"

using namespace scan_testing;
using namespace std::chrono_literals;

namespace {

// Hits and FailNext find a request by its exact path, so these have to equal what the scan asks
// the catalogue for.
constexpr char kScanReportPath[] = "/vexil/getScanReport";
constexpr char kReportPath[] = "/vexil/installed/outOfDateReport";

std::string digestSetting(const wchar_t* name) { return ws2s(GetStringSetting(name)); }

}  // namespace

TEST_F(ScanTest, AWholeScanEndsWithTheExpectedLastList) {
  InstallPrograms();
  StartCore();
  const Received r = RunScan(ScanOriginTray);

  ASSERT_EQ(r.state, 0) << r.text;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.origin, ScanOriginTray);
  ASSERT_TRUE(r.hadList);
  EXPECT_EQ(r.list.installedCount, 3);
  EXPECT_EQ(r.list.outOfDateCount, 1);
  EXPECT_TRUE(r.list.changed);

  // The version column is the catalogue's current version, not the installed one: Notepad2 is
  // installed as 4.1.24, yet its record carries 4.2.25. Only an out-of-date product has a display
  // text.
  const struct {
    std::string name;
    bool outOfDate;
    std::string version;
    int32_t productId, versionId;
    std::string display;
  } expected[] = {
      {"7-Zip", false, "9.20", 1002, 50002, ""},
      {"Notepad2", true, "4.2.25", 1001, 50001, "Version 4.2.25 is available"},
      {"VLC media player", false, "2.0.5", 1003, 50003, ""},
  };
  ASSERT_EQ(r.list.records.size(), std::size(expected));
  std::map<std::string, ProductRecord> byName;
  // The list is keyed by sequence numbers that the scan hands out, so the records are keyed again
  // by name to be matched with the table.
  for (const auto& [seq, record] : r.list.records) {
    EXPECT_EQ(record.seq, seq);
    byName[record.current.name] = record;
  }
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(byName.count(e.name), 1u);
    const ProductRecord& p = byName[e.name];
    EXPECT_EQ(p.outOfDate, e.outOfDate);
    EXPECT_EQ(p.current.versionString, e.version);
    EXPECT_EQ(p.id, e.productId);
    EXPECT_EQ(p.current.id, e.versionId);
    EXPECT_EQ(p.outOfDateDisplay, e.display);
    EXPECT_EQ(p.current.license, "free");
    // The product's seq is its watch-list element's.
    std::lock_guard guard(core().mutex());
    // The watch list is shared with the service's threads, so the lookup runs under the core's
    // mutex, held until this pass of the loop ends.
    const auto element = core().GetWatchList()->FindBySequenceId(p.seq);
    ASSERT_NE(element, nullptr);
  }

  // The saves: both files with their check sums, the counts, the outcome.
  const std::wstring productFile = DefaultProductListPath();
  EXPECT_EQ(digestSetting(L"Product List Check Sum"), FileMd5Text(productFile));
  EXPECT_EQ(digestSetting(L"Watch List Check Sum"), FileMd5Text(core().GetWatchList()->GetFilePath()));
  // The comparison above would also hold with two empty strings; this rules that out.
  EXPECT_FALSE(digestSetting(L"Watch List Check Sum").empty());
  EXPECT_EQ(GetDwordSetting(L"Vexil Tracked", -1), 3);
  EXPECT_EQ(GetDwordSetting(L"Vexil Updatable", -1), 1);
  // The stored outcome has its own numbering: 1 failed, 2 cancelled, 3 succeeded. In the record
  // sent to the main program success is 0, as checked at the top of the test.
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 3);
  EXPECT_TRUE(core().GetScanResult()->IsSucceeded());
  // On the fake clock the real work takes no time, so the five seconds are the scan's own waits. A
  // changed delay in the scan shows up here.
  EXPECT_EQ(core().GetScanResult()->GetSuccessTime(), core().GetScanResult()->GetScanTime() + 5);
  ProductList saved(productFile);
  ASSERT_TRUE(saved.LoadFile(productFile));
  // The file is read back into a list of its own, so this compares what was written to disk with
  // what the main program was given.
  EXPECT_EQ(saved.records(), r.list.records);

  // The catalogue address came with the answer and was kept.
  EXPECT_EQ(vexil::GetURL(), server.BaseUrl() + "/vexil/");
  EXPECT_EQ(GetStringSetting(L"VexilLink URL"), s2ws(server.BaseUrl() + "/vexil/"));
  // The upload was whole and the poll asked for its scan id.
  const auto uploads = server.ca().Uploads();
  ASSERT_EQ(uploads.size(), 2u);  // the start-up exchange, then the scan's
  EXPECT_TRUE(uploads[1].full);
  EXPECT_TRUE(uploads[1].problems.empty());
  EXPECT_EQ(server.Hits(kScanReportPath), 2);  // the poll, and the update answer's check
  EXPECT_EQ(server.Hits(kReportPath), 1);
  EXPECT_EQ(recorder.started.size(), 1u);
}

// The machine and the catalogue are the same for both scans, so the second answer brings nothing
// new. The receiver still gets a full list, only with changed set to false.
TEST_F(ScanTest, AnUnchangedAnswerKeepsTheProductListFile) {
  InstallPrograms();
  StartCore();
  const Received first = RunScan();
  ASSERT_EQ(first.state, 0) << first.text;
  const std::wstring productFile = DefaultProductListPath();
  const auto bytes = plat::ReadWholeFile(productFile);
  // Without its file, a new watchlist.db shows that the scan saved it.
  ASSERT_TRUE(plat::DeleteFileAt(core().GetWatchList()->GetFilePath()));
  // No scan of this machine counts 77 products, so finding 3 afterwards proves that the second
  // scan wrote the setting.
  SetDwordSetting(L"Vexil Tracked", 77);

  const Received second = RunScan();
  ASSERT_EQ(second.state, 0) << second.text;
  EXPECT_FALSE(second.list.changed);
  EXPECT_EQ(second.list.records, first.list.records);
  EXPECT_EQ(plat::ReadWholeFile(productFile), bytes);
  // watchlist.db and the counts are written on every successful scan.
  EXPECT_TRUE(plat::FileExists(core().GetWatchList()->GetFilePath()));
  EXPECT_EQ(GetDwordSetting(L"Vexil Tracked", -1), 3);
  // Two scans, two lists, each the receiver's own.
  ASSERT_EQ(recorder.listsSeen.size(), 2u);
  // Take freed the first list before the second scan began, and the allocator may give the same
  // address out again. The two are therefore checked against null and not against each other.
  EXPECT_NE(recorder.listsSeen[0], nullptr);
  EXPECT_NE(recorder.listsSeen[1], nullptr);
}

// The one state given answers all the polls, so only the scan's own limit can end the wait. It
// ends with 356, which stands for a poll without a result, while 357 is used once the update
// answer itself fails.
TEST_F(ScanTest, AScanReportThatStaysInProgressEndsAfterSixtyPolls) {
  StartCore();
  server.vexil().SetScanStates({"IN_PROGRESS"});
  // Taken after StartCore, so that waits during the start-up exchange are not counted as the
  // scan's.
  const int64_t slept = clock->SleptMs();
  const Received r = RunScan();
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.code, 356);
  EXPECT_EQ(r.text, "No response received from vexil");
  EXPECT_FALSE(r.hadList);
  EXPECT_EQ(server.Hits(kScanReportPath), 60);
  EXPECT_EQ(server.Hits(kReportPath), 0);
  // Sixty requests and sixty waits of 2000 ms make 120000 ms: the sixtieth poll has its wait too,
  // although no request follows it.
  EXPECT_EQ(clock->SleptMs() - slept, 60 * 2000);
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 1);
  EXPECT_EQ(core().GetScanResult()->GetText(), L"No response received from vexil");
}

TEST_F(ScanTest, AnUnreachableCatalogueIsPolledSixtyTimes) {
  // Has to live until the test ends, because the scan goes on polling this port.
  const testing_support::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  standin::CaSettings settings = server.ca().Settings();
  settings.clientVexil = closed.BaseUrl() + "/vexil";
  // The catalogue address comes with the CA server's answer. Setting it before StartCore means
  // that the start-up exchange already hands out the closed port.
  server.ca().SetSettings(settings);
  StartCore();
  const int64_t slept = clock->SleptMs();
  const Received r = RunScan();
  EXPECT_EQ(r.code, 356);
  // libcurl's own account names the address it could not reach.
  const std::string port = std::to_string(closed.port());
  // rfind with position 0 tests for a prefix. Only the fixed beginning and the port are compared,
  // since the wording in between is libcurl's.
  EXPECT_EQ(r.text.rfind("No response received from vexil (", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("port " + port), std::string::npos) << r.text;
  EXPECT_EQ(clock->SleptMs() - slept, 60 * 2000);
}

// A failed server scan ends the poll at its first answer, but not the scan itself. The update step
// then asks for the scan report once more, sees the failure and gives up before asking for the
// out-of-date report. That makes two scan-report requests, and code 357 instead of 356.
TEST_F(ScanTest, AFailedServerScanEndsThePollAndTheUpdateAnswerFails) {
  StartCore();
  server.vexil().SetScanStates({"FAILED: disk full"});
  const Received r = RunScan();
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.code, 357);
  EXPECT_EQ(r.text, "Error receiving update information from server (Scan failed)");
  EXPECT_EQ(server.Hits(kScanReportPath), 2);
  EXPECT_EQ(server.Hits(kReportPath), 0);
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 1);
}

// All rows run against one core, after a good scan has filled the lists, so that each failure has
// something it could damage. The upload count of 1 in the rows with a failed upload also shows
// that the scan does not send it again.
TEST_F(ScanTest, FailuresEndTheScanAndKeepTheLists) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    int32_t code;
    std::string text;
    int uploads;  // scan uploads sent to the CA server
    int reports;
  } cases[] = {
      {"offline", [this] { online->online = false; }, 353, "Unable to connect to server", 0, 0},
      {"upload refused", [this] { server.FailNext(standin::CaServer::kPath, 500); }, 353,
       "Unable to connect to server", 1, 0},
      {"upload answered with an error", [this] { server.ca().AnswerError(21, "try later"); }, 353,
       "Unable to connect to server", 1, 0},
      {"upload connection dropped", [this] { server.FailNext(standin::CaServer::kPath, 0); }, 353,
       "Unable to connect to server", 1, 0},
      {"report is an error document",
       [this] { server.vexil().AnswerError("installed/outOfDateReport", 17, "bad id"); }, 357,
       "Error receiving update information from server (17 - bad id)", 1, 1},
      {"report is not XML",
       [this] { server.vexil().AnswerRaw("installed/outOfDateReport", "<InstalledProductReport>"); },
       357, "Error receiving update information from server (Malformed XML)", 1, 1},
      {"report answered 503", [this] { server.FailNext(kReportPath, 503); }, 357,
       "Error receiving update information from server (HTTP Error 503)", 1, 1},
  };
  InstallPrograms();
  StartCore();
  const Received good = RunScan();
  ASSERT_EQ(good.state, 0) << good.text;
  const auto productBytes = plat::ReadWholeFile(DefaultProductListPath());
  const auto before = ProductsByName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hits counts from the server's start and includes the start-up exchange and the earlier rows,
    // so each row compares differences.
    const int uploadsBefore = server.Hits(standin::CaServer::kPath);
    const int reportsBefore = server.Hits(kReportPath);
    c.arrange();
    const Received r = RunScan();
    // Being offline lasts until it is undone. The failed uploads need no undoing, and the report
    // rows rely on that: they expect their own upload to get through.
    online->online = true;
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(r.hadList);
    EXPECT_EQ(server.Hits(standin::CaServer::kPath) - uploadsBefore, c.uploads);
    EXPECT_EQ(server.Hits(kReportPath) - reportsBefore, c.reports);
    EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 1);
    EXPECT_EQ(ProductsByName().size(), before.size());
    // The unchanged bytes show that a failed scan does not save the product list; the line above
    // checks the list in memory.
    EXPECT_EQ(plat::ReadWholeFile(DefaultProductListPath()), productBytes);
  }
}

// The recorder notes the core's result while it handles the finished record. It must still be None
// there, whatever the scan's end, and hold the outcome once the scan's thread is done. Code called
// from the finished callback therefore has to take the outcome from the record, not from the core.
TEST_F(ScanTest, TheMainProgramHearsOfTheEndBeforeTheResultIsKept) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    int32_t state;  // of the record and of the kept result
  } cases[] = {
      {"success", [] {}, ScanResult::Succeeded},
      {"offline", [this] { online->online = false; }, ScanResult::Failed},
      {"scan report stays in progress", [this] { server.vexil().SetScanStates({"IN_PROGRESS"}); },
       ScanResult::Failed},
      {"report is an error document",
       [this] { server.vexil().AnswerError("installed/outOfDateReport", 17, "bad id"); }, ScanResult::Failed},
  };
  StartCore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the row that leaves the report in progress, or the row after it would never get to
    // its error document. It comes before arrange, which may set states of its own.
    server.vexil().SetScanStates({"COMPLETE"});
    c.arrange();
    const Received r = RunScan();
    online->online = true;
    EXPECT_EQ(r.state, c.state == ScanResult::Succeeded ? 0 : 1);
    // Taken only after RunScan has returned. RunScan locks the same mutex through the recorder's
    // methods, and a std::mutex must not be locked twice by one thread.
    std::lock_guard guard(recorder.lock);
    // None is found even after a row that kept a failure, because beginning a scan clears the
    // earlier outcome.
    EXPECT_EQ(recorder.resultStatesSeen.back(), ScanResult::None);
    EXPECT_EQ(core().GetScanResult()->GetState(), c.state);
    EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), c.state);
  }
}

// The empty id is sent to the catalogue like any other. Its error answer ends the poll after one
// request, and the update step's check gets the same answer and turns it into 357 with the
// server's number and text.
TEST_F(ScanTest, AnEmptyScanIdIsPolledAndTheUpdateAnswerFails) {
  StartCore();
  // Changed after StartCore, so only the scan's own upload is answered with the empty id.
  standin::CaSettings settings = server.ca().Settings();
  settings.scanId = "";  // an empty scanid element
  server.ca().SetSettings(settings);
  const Received r = RunScan();
  EXPECT_EQ(r.code, 357);
  EXPECT_EQ(r.text, "Error receiving update information from server (17 - bad id)");
  EXPECT_EQ(server.Hits(kScanReportPath), 2);  // the poll, and the update answer's check
  EXPECT_EQ(server.Hits(kReportPath), 0);
}

// Each row cancels as a step begins, so that step's own request is never made: a cancel at Upload
// leaves 0 uploads, one at ScanReport leaves 1 upload and no poll. The poll needs two requests
// here, IN_PROGRESS and then COMPLETE. A cancel at Updates also leaves 2, because the update
// step's check would have been the third.
TEST_F(ScanTest, CancelDuringEachStep) {
  using Step = ScanManager::Step;
  const struct {
    Step step;
    int uploads;      // scan uploads made
    int scanReports;  // scan-report requests made
  } cases[] = {
      {Step::RemoveUninstalled, 0, 0}, {Step::Inventory, 0, 0}, {Step::Upload, 0, 0},
      {Step::ScanReport, 1, 0},        {Step::Wait, 1, 2},      {Step::Updates, 1, 2},
  };
  InstallPrograms();
  StartCore();
  const Received good = RunScan();
  ASSERT_EQ(good.state, 0) << good.text;
  const auto productBytes = plat::ReadWholeFile(DefaultProductListPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Set again for each row, since the polls of the row before have moved on to COMPLETE. Without
    // it the Updates row would count one poll instead of two.
    server.vexil().SetScanStates({"IN_PROGRESS", "COMPLETE"});
    const int uploadsBefore = server.Hits(standin::CaServer::kPath);
    const int reportsBefore = server.Hits(kScanReportPath);
    const size_t recordsBefore = recorder.FinishedCount();
    // The cancel comes from another thread as the step begins; the worker
    // goes on once the cancel has been taken.
    std::thread canceller;
    // The observer runs on the scan's thread and holds it up. CancelScan waits for the scan to
    // end, so calling it right here would have the worker wait for itself.
    manager().SetStepObserver([&](Step step) {
      if (step != c.step) return;
      canceller = std::thread([] { ScanFacade::GetInstance()->CancelScan(); });
      // A failed ASSERT_TRUE leaves only the observer, not the test; the checks after the scan
      // still run.
      ASSERT_TRUE(Eventually([&] { return core().GetScanResult()->IsCancelled(); }));
    });
    ScanFacade::GetInstance()->StartScan(ScanOriginPage);
    ASSERT_TRUE(recorder.WaitForFinished(recordsBefore + 1));
    // The worker assigns canceller, so it has to be finished before this thread touches that
    // object in join.
    manager().WaitForScanThread();
    canceller.join();
    // The observer refers to this row's c and canceller, so it is removed before they go out of
    // scope.
    manager().SetStepObserver(nullptr);

    ASSERT_EQ(recorder.FinishedCount(), recordsBefore + 1);  // cancelled, and nothing after it
    const Received r = recorder.Finished(recordsBefore);
    EXPECT_EQ(r.state, 2);
    EXPECT_EQ(r.code, 350);
    EXPECT_EQ(r.text, "Scan cancelled by user");
    EXPECT_EQ(r.origin, ScanOriginPage);
    EXPECT_FALSE(r.hadList);
    EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 2);
    EXPECT_EQ(server.Hits(standin::CaServer::kPath) - uploadsBefore, c.uploads);
    EXPECT_EQ(server.Hits(kScanReportPath) - reportsBefore, c.scanReports);
    // An absolute count, unlike the two above: no cancelled row may add a report request to the
    // good scan's one.
    EXPECT_EQ(server.Hits(kReportPath), 1);  // only the first scan's
    EXPECT_EQ(plat::ReadWholeFile(DefaultProductListPath()), productBytes);
  }
}

TEST_F(ScanTest, CancelWhileARequestIsUnderWay) {
  StartCore();
  server.vexil().Hold();
  ScanFacade::GetInstance()->StartScan(ScanOriginPage);
  // Waits until the poll has reached the server and is held there, so the cancel surely meets a
  // request under way.
  ASSERT_TRUE(Eventually([&] { return server.vexil().Waiting() == 1; }));
  // The held poll is released once the cancel is taken; the UI thread
  // cancels and waits.
  std::thread releaser([&] {
    // The result is ignored on purpose: after about 30 seconds (6000 tries of 5 ms) the request is
    // released anyway, so a cancel that never comes fails the test instead of blocking it.
    Eventually([&] { return core().GetScanResult()->IsCancelled(); });
    server.vexil().Release();
  });
  ScanFacade::GetInstance()->CancelScan();
  releaser.join();
  // True right after the cancel, with no wait in the test, because CancelScan returns only when
  // the scan has ended.
  EXPECT_FALSE(manager().IsScanning());
  ASSERT_EQ(recorder.FinishedCount(), 1u);
  EXPECT_EQ(recorder.Finished(0).state, 2);
  EXPECT_EQ(server.Hits(kScanReportPath), 1);  // no poll after the cancel
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 2);

  // A cancel with no scan running reports nothing.
  ScanFacade::GetInstance()->CancelScan();
  EXPECT_EQ(recorder.FinishedCount(), 1u);
}

// Stopping the core cancels the scan in the same way as the user does, and 2 is stored as the
// outcome, but the main program gets no finished record. Whoever waits for that record must not
// count on it during a stop.
TEST_F(ScanTest, TheCoresStopEndsARunningScanWithoutAReport) {
  StartCore();
  server.vexil().Hold();
  ScanFacade::GetInstance()->StartScan(ScanOriginPage);
  ASSERT_TRUE(Eventually([&] { return server.vexil().Waiting() == 1; }));
  // StopCore waits for the scan's thread, which sits in the held request, so another thread has to
  // release it.
  std::thread releaser([&] {
    Eventually([&] { return core().GetScanResult()->IsCancelled(); });
    server.vexil().Release();
  });
  CRunCore::GetInstance()->StopCore();
  releaser.join();
  EXPECT_FALSE(manager().IsScanning());
  EXPECT_EQ(recorder.FinishedCount(), 0u);
  EXPECT_EQ(GetDwordSetting(L"Last Scan Result", -1), 2);
  EXPECT_FALSE(manager().StartScan(true));  // no scan after the stop
}

TEST_F(ScanTest, ASecondStartWhileAScanRunsChangesNothing) {
  StartCore();
  server.vexil().Hold();
  ScanFacade::GetInstance()->StartScan(ScanOriginPage);
  ASSERT_TRUE(Eventually([&] { return server.vexil().Waiting() == 1; }));
  // A marker in the CA client's state: if the refused starts touched the time stamp, it would no
  // longer read "kept".
  core().GetCaapi()->SetSendTimestamp("kept");
  ScanFacade::GetInstance()->StartScan(ScanOriginTray);
  // The facade's start returns nothing, so the refusal itself is checked at the manager.
  EXPECT_FALSE(manager().StartScan(true));
  EXPECT_EQ(core().GetCaapi()->GetSendTimestamp(), "kept");
  EXPECT_EQ(recorder.started.size(), 1u);
  server.vexil().Release();
  ASSERT_TRUE(recorder.WaitForFinished(1));
  manager().WaitForScanThread();
  EXPECT_EQ(recorder.Finished(0).origin, ScanOriginPage);
  EXPECT_EQ(recorder.Finished(0).state, 0) << recorder.Finished(0).text;
}

// After the first scan the list has three products, one of them out of date. Removing Notepad2 and
// adding Away makes three again, while the installed count falls from 3 to 2, because the record
// made by hand is not counted, and the out-of-date count from 1 to 0.
TEST_F(ScanTest, UninstalledProductsLeaveBothListsBeforeTheInventory) {
  InstallPrograms();
  StartCore();
  const Received good = RunScan();
  ASSERT_EQ(good.state, 0) << good.text;
  const ProductRecord notepad = ProductsByName().at("Notepad2");
  ASSERT_TRUE(notepad.outOfDate);

  // Notepad2 is gone; a product on a drive that is not there stays.
  std::filesystem::remove_all(root.Host(L"C:\\Program Files\\Notepad2"));
  int32_t offlineSeq = 0;
  {
    // The block gives the mutex back before RunScan. The observer below locks it on the scan's
    // thread and would otherwise wait forever.
    std::lock_guard guard(core().mutex());
    auto element = core().GetWatchList()->CreateFileElement(L"Q:\\Apps\\away.exe", true);
    ASSERT_NE(element, nullptr);
    offlineSeq = static_cast<int32_t>(element->GetSequenceNumber());
    ProductRecord away;
    // The shared sequence number is the only link between a product and its watch-list element, so
    // the record has to take the element's.
    away.seq = offlineSeq;
    away.current.name = "Away";
    core().GetProductList()->Insert(away);
  }

  // What the lists hold when the inventory begins.
  size_t productsAtInventory = 0;
  // These start with values that the checks below refuse, so an observer that is never called
  // fails the test.
  int32_t installedAtInventory = -1, outOfDateAtInventory = -1;
  bool notepadElement = true, awayElement = false;
  manager().SetStepObserver([&](ScanManager::Step step) {
    if (step != ScanManager::Step::Inventory) return;
    std::lock_guard guard(core().mutex());
    ProductList* products = core().GetProductList();
    productsAtInventory = products->size();
    installedAtInventory = products->GetInstalledCount();
    outOfDateAtInventory = products->GetOutOfDateCount();
    notepadElement = core().GetWatchList()->FindBySequenceId(notepad.seq) != nullptr;
    awayElement = core().GetWatchList()->FindBySequenceId(offlineSeq) != nullptr;
  });
  const Received r = RunScan();
  manager().SetStepObserver(nullptr);
  EXPECT_EQ(productsAtInventory, 3u);  // Notepad2 out, Away kept
  EXPECT_EQ(installedAtInventory, 2);
  EXPECT_EQ(outOfDateAtInventory, 0);
  EXPECT_FALSE(notepadElement);
  EXPECT_TRUE(awayElement);
  ASSERT_EQ(r.state, 0) << r.text;
  EXPECT_EQ(r.list.installedCount, 2);
  EXPECT_EQ(r.list.outOfDateCount, 0);
}

TEST_F(ScanTest, AutomaticDownloadsAreOfferedAfterAnUpdateAnswer) {
  std::vector<standin::CatalogueEntry> catalogue = standin::VexilServer::DefaultCatalogue();
  // Only Notepad2 is marked for automatic updates, and it is also the one program behind the
  // catalogue, so exactly one download is expected. The checksum is given in capitals to show that
  // it arrives in small letters.
  for (auto& e : catalogue)
    if (e.executable == "notepad2.exe") {
      e.autoUpdate = true;
      e.checksum = "ABCDEF0123456789ABCDEF0123456789";
    }
  server.vexil().SetCatalogue(catalogue);
  InstallPrograms();
  StartCore();
  std::atomic<int> afterUpdates{0};
  std::vector<AutomaticDownload> downloads;
  ScanManager::TaskHooks hooks;
  hooks.afterUpdates = [&] { ++afterUpdates; };
  hooks.queueDownload = [&](const AutomaticDownload& d) { downloads.push_back(d); };
  // The hooks refer to locals that are gone before TearDown destroys the core, so no scan may
  // outlast the test's body. RunScan ensures this by waiting for the scan's thread, which also
  // lets downloads be read without a lock.
  manager().SetTaskHooks(hooks);

  online->online = false;
  EXPECT_EQ(RunScan().code, 353);
  // The failed scan never got an update answer, so the hook must not have run.
  EXPECT_EQ(afterUpdates, 0);
  online->online = true;
  ASSERT_EQ(RunScan().state, 0);
  EXPECT_EQ(afterUpdates, 1);

  ASSERT_EQ(downloads.size(), 1u);
  const ProductRecord notepad = ProductsByName().at("Notepad2");
  EXPECT_EQ(downloads[0].sequenceId, notepad.seq);
  EXPECT_EQ(downloads[0].versionId, "50001");  // the version id, not "4.2.25"
  EXPECT_EQ(downloads[0].checksum, "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(downloads[0].productId, "1001");
  EXPECT_EQ(downloads[0].url, server.BaseUrl() + "/downloads/notepad2.exe");
}

// Products point to watch-list elements by sequence number, so one list without the other is of no
// use. Damage to either file or digest must therefore leave both lists empty at the next start.
TEST_F(ScanTest, TheNextStartKeepsOrRefusesBothListsTogether) {
  InstallPrograms();
  StartCore();
  ASSERT_EQ(RunScan().state, 0);
  const std::wstring productFile = DefaultProductListPath();
  // Copied, because restart destroys the core and its watch list with it.
  const std::wstring watchFile = core().GetWatchList()->GetFilePath();
  const auto products = plat::ReadWholeFile(productFile).value();
  const auto watch = plat::ReadWholeFile(watchFile).value();
  const size_t elements = core().GetWatchList()->GetCount();
  auto restart = [&] {
    CServCore::Destroy();
    StartCore();
  };
  // Stores the digest of the very bytes written, so a file changed on purpose still passes the
  // digest check.
  auto storeWithDigest = [](const std::wstring& path, const std::string& bytes, const wchar_t* digestName) {
    ASSERT_TRUE(plat::WriteFileAtomic(path, bytes));
    SetStringSetting(digestName, s2ws(FileMd5Text(path)));
  };

  // First a restart with nothing damaged, to show that the empty lists further down come from the
  // damage and not from the restart.
  restart();
  EXPECT_EQ(core().GetProductList()->size(), 3u);
  EXPECT_FALSE(core().GetProductList()->IsChanged());
  EXPECT_EQ(core().GetWatchList()->GetCount(), elements);

  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"product list of another format",
       [&] {
         std::string other = products;
         // The digest is stored to match, so the refusal has to come from reading the file's
         // content.
         other[0] = 2;
         storeWithDigest(productFile, other, L"Product List Check Sum");
       }},
      {"product list digest differs", [&] { SetStringSetting(L"Product List Check Sum", L"0"); }},
      {"watch list digest differs", [&] { SetStringSetting(L"Watch List Check Sum", L"0"); }},
      {"watch list missing", [&] { plat::DeleteFileAt(watchFile); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files and digests are put back before each row, so that its own damage is the only one.
    storeWithDigest(productFile, products, L"Product List Check Sum");
    storeWithDigest(watchFile, watch, L"Watch List Check Sum");
    c.damage();
    restart();
    EXPECT_EQ(core().GetProductList()->size(), 0u);
    EXPECT_EQ(core().GetWatchList()->GetCount(), 0u);
  }
}
