// What the tasks facade and update flow tests share: the scan fixture (a
// running core on a temporary machine root against the stand-in) with fast
// task passes, the main program's task notices recorded, and products whose
// downloads the stand-in serves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/installer_process.h"
#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "catalogue/tasks_facade.h"
#include "inventory/digest.h"
#include "scan_fixture.h"
#include "task_fixture.h"

namespace update_testing {

using namespace std::chrono_literals;

class UpdateTest : public scan_testing::ScanTest {
 protected:
  void SetUp() override {
    TaskManager::Timing timing;
    timing.passInterval = 10ms;
    TaskManager::SetDefaultTiming(timing);
    SetProcessWaitRound(20ms);
    ScanTest::SetUp();
  }
  void TearDown() override {
    ScanTest::TearDown();
    TaskManager::SetDefaultTiming(TaskManager::Timing{});
    SetProcessWaitRound(1000ms);
  }

  // The download of the catalogue's product (by its program's file name) is
  // this body, served by the stand-in with its checksum in the catalogue
  // (as the catalogue writes it).
  void ServeDownload(const std::string& executable, const std::string& body, bool silent = false,
                     bool upperCaseChecksum = false) {
    auto catalogue = server.vexil().Catalogue();
    for (auto& entry : catalogue) {
      if (entry.executable != executable) continue;
      std::string checksum = Md5Text(body);
      if (upperCaseChecksum)
        for (char& c : checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      entry.checksum = checksum;
      entry.downloadSize = static_cast<int32_t>(body.size());
      entry.silentInstallable = silent;
    }
    server.vexil().SetCatalogue(catalogue);
    standin::DownloadFile file;
    file.body = body;
    server.downloads().AddFile(executable, file);
  }
  // The fixture's programs scanned: Notepad2 is out of date.
  void StartAndScan() {
    InstallPrograms();
    StartCore();
    RunScan();
  }
  int32_t SeqOf(const std::string& name) { return ProductsByName().at(name).seq; }
  WinTaskManager& tasks() { return *core().GetTaskManager(); }
  TasksFacade& facade() { return *TasksFacade::GetInstance(); }
  // The notices about one product, in order.
  std::vector<std::string> NoticesOf(int32_t seq) {
    std::vector<std::string> mine;
    for (const std::string& line : notices.Lines()) {
      const size_t first = line.find(' ');
      const size_t second = line.find(' ', first + 1);
      if (line.substr(first + 1, second - first - 1) == std::to_string(seq)) mine.push_back(line);
    }
    return mine;
  }

  task_testing::Notices notices;
};

}  // namespace update_testing
