// The clean of a browser history: a Firefox profile's places.sqlite of
// 8,050 and 50,000 places (two visits each), scanned as the history item
// scans it and cleaned by the cleaning process, in this process. Each run
// on a fresh database, against the same rows deleted the plain way on a
// fresh copy, run for run: the places and their visits in one transaction
// of two statements, nothing checked.
// The database lies in $TMPDIR; its medium is named with the figures.
// Arguments: the place counts (default 8050 50000) and "--runs N" (at
// least 5).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaner/cleaning_process.h"
#include "cleaner/global_function.h"
#include "support/browser_db.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;

namespace {

std::string Rows(int places) {
  return std::string(testing_support::kFirefoxPlacesSchema) +
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(places) +
         ") INSERT INTO moz_places(id,url,visit_count) SELECT i, 'http://site' || i || '/', 1 FROM n;"
         "INSERT INTO moz_historyvisits(place_id) SELECT id FROM moz_places;"
         "INSERT INTO moz_historyvisits(place_id) SELECT id FROM moz_places;";
}

void Fresh(const fs::path& file, const std::string& rows) {
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
  testing_support::WriteDatabase(file, rows, /*wal=*/true);
}

// The floor: the same rows deleted with two statements in one transaction.
void PlainDelete(const fs::path& file) {
  sqlite3* db = nullptr;
  const bool opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  const bool done = opened && sqlite3_exec(db,
                                           "begin immediate; delete from moz_historyvisits where place_id in "
                                           "(select id from moz_places); delete from moz_places; commit;",
                                           nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!done) throw std::runtime_error("the plain delete failed");
}

void Measure(int places, int runs) {
  testing_support::CleanerRoot root;
  tydra::CTydraScan scan;
  tydra::CancelFlags cancel;
  tydra::CPPGlobalFunction store{scan, cancel};
  store.Init();
  const std::wstring profile = store.folders().roaming + L"\\Mozilla\\Firefox\\Profiles\\a.default";
  const fs::path file = root.temp().Host(profile + L"\\places.sqlite");
  const fs::path plain = file.parent_path() / "plain.sqlite";
  const std::string rows = Rows(places);
  std::printf("-- %d places, on %s\n", places, bench::Medium(root.path()).c_str());
  std::vector<double> cleans, floors;
  for (int run = 0; run < runs; ++run) {
    Fresh(plain, rows);
    floors.push_back(bench::Seconds([&] { PlainDelete(plain); }));
    Fresh(file, rows);
    store.ClearResults();
    store.ScanItem(18);
    const size_t found = store.Results(1).size();
    int cleaned = 0;
    cleans.push_back(bench::Seconds([&] {
      tydra::CTydraCleaningProcess clean(store, cancel);
      cleaned = clean.StartCleanProcess(1, store.ResultsToClean(1), static_cast<int>(found));
    }));
    if (cleaned != places) throw std::runtime_error("the clean removed " + std::to_string(cleaned) + " places");
  }
  bench::Report(std::to_string(places) + " places, the clean", bench::Summarize(cleans),
                "plain delete", bench::Summarize(floors));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = bench::RunsArgument(args);
  std::vector<int> counts = {8050, 50000};
  if (!args.empty()) counts.clear();
  for (const std::string& arg : args) counts.push_back(std::atoi(arg.c_str()));
  for (const int places : counts) Measure(places, runs);
}
