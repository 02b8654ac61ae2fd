// What the task tests share: the main program's side of the task notices
// (recorded in order, as text), a temporary machine root with a running
// service core (its product list and watch list), the stand-in download
// server, and script installers that record how they were started.
#pragma once

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/helpers.h"
#include "base/xml.h"
#include "catalogue/download_mgr.h"
#include "catalogue/download_task.h"
#include "catalogue/install_task.h"
#include "catalogue/installer_process.h"
#include "catalogue/product_list.h"
#include "catalogue/self_update_notices.h"
#include "catalogue/task_manager.h"
#include "catalogue/tasks_facade.h"
#include "inventory/watch_list.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "platform/files.h"
#include "platform/manual_ui_thread.h"
#include "service/serv_core.h"
#include "standin.h"
#include "support/temp_root.h"

namespace task_testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The eight callbacks of the main program, each notice kept as one line:
// "error <seq> <type> <text>", "start-download <seq>", "complete-download
// <seq> <ok>", "progress <seq> <percent>", "start-install <seq>",
// "complete-install <seq> <ok>", "start-uninstall <seq>",
// "complete-uninstall <seq> <ok>".
class Notices {
 public:
  Notices() {
    Current() = this;
    TasksFacade::InitTasksFacade(&OnError, &OnStartDownload, &OnCompleteDownload, &OnProgress, &OnStartInstall,
                                 &OnCompleteInstall, &OnStartUninstall, &OnCompleteUninstall);
  }
  ~Notices() {
    TasksFacade::InitTasksFacade(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    Current() = nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }
  // Waits (bounded, real time) until a line equal to `line` arrived.
  bool WaitFor(const std::string& line) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Waits until a line starting with `prefix` arrived.
  bool WaitForPrefix(const std::string& prefix) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }

 private:
  static Notices*& Current() {
    static Notices* current = nullptr;
    return current;
  }
  static void Add(std::string line) {
    Notices* self = Current();
    if (!self) return;
    std::lock_guard guard(self->lock_);
    self->lines_.push_back(std::move(line));
    self->changed_.notify_all();
  }
  static std::string Seq(const TasksParam& p) { return std::to_string(p.sequenceId); }
  static void OnError(TasksParam p) {
    Add("error " + Seq(p) + " " + std::to_string(p.taskType) + " " + p.errorText);
  }
  static void OnStartDownload(TasksParam p) { Add("start-download " + Seq(p)); }
  static void OnCompleteDownload(TasksParam p) {
    Add("complete-download " + Seq(p) + " " + std::to_string(p.downloadOk));
  }
  static void OnProgress(TasksParam p) { Add("progress " + Seq(p) + " " + std::to_string(p.value)); }
  static void OnStartInstall(TasksParam p) { Add("start-install " + Seq(p)); }
  static void OnCompleteInstall(TasksParam p) {
    Add("complete-install " + Seq(p) + " " + std::to_string(p.installOk));
  }
  static void OnStartUninstall(TasksParam p) { Add("start-uninstall " + Seq(p)); }
  static void OnCompleteUninstall(TasksParam p) {
    Add("complete-uninstall " + Seq(p) + " " + std::to_string(p.uninstallOk));
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 6000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

// A "task" element holding what the task writes, as tasks.xml frames it.
class TaskXml {
 public:
  TaskXml() : doc_(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))) {
    root_ = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("task"));
    xmlDocSetRootElement(doc_.get(), root_);
  }
  xmlNode* node() const { return root_; }
  xmlNode* first() const { return root_->children; }
  // The children as "<name>text</name>" in order.
  std::string Text() const {
    std::string out;
    for (xmlNode* n = root_->children; n; n = n->next)
      out += "<" + std::string(reinterpret_cast<const char*>(n->name)) + ">" + GetNodeText(n) + "</" +
             reinterpret_cast<const char*>(n->name) + ">";
    return out;
  }
  // Fills the element from text such as "<a>1</a><b>2</b>".
  static TaskXml Parse(const std::string& children) {
    TaskXml xml;
    std::string error;
    XmlDocPtr parsed = ParseXml("<task>" + children + "</task>", error);
    for (xmlNode* n = xmlDocGetRootElement(parsed.get())->children; n; n = n->next)
      xmlAddChild(xml.root_, xmlCopyNode(n, 1));
    return xml;
  }

 private:
  XmlDocPtr doc_;
  xmlNode* root_ = nullptr;
};

// A script at a Windows path of the root, with its run bit.
inline void WriteScript(testing_support::TempRoot& root, const std::wstring& path, const std::string& body) {
  root.WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(root.Host(path), fs::perms::owner_all, fs::perm_options::add);
}

// An installer script: records its arguments one a line in "<name>.args"
// beside itself (its working folder), does `work`, then exits with `code`.
inline void WriteInstaller(testing_support::TempRoot& root, const std::wstring& path, const std::string& work,
                           int code) {
  WriteScript(root, path,
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(basename \"$0\").args\"\n" + work +
                  "\nexit " + std::to_string(code) + "\n");
}

// A running service core on a temporary machine root.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetConnectionState(online);
    SetProcessWaitRound(20ms);
    CServCore* core = CServCore::Create();
    core->SetHwnd(ui.get());
    ASSERT_TRUE(core->RunServCore());
  }
  void TearDown() override {
    CServCore::Destroy();
    SetProcessWaitRound(1000ms);
    SetSelfUpdateNotices({});
    plat::SetConnectionState(nullptr);
  }
  CServCore& core() { return *CServCore::GetInstance(); }
  // The link through which the core's tasks reach it.
  const TaskHostRef& host() { return core().GetTaskManager()->host(); }
  // A download task as the core makes it: on its downloader.
  std::shared_ptr<WinDownloadTask> CoreDownload() {
    return std::make_shared<WinDownloadTask>(core().GetDownloader(), host());
  }
  WatchList& watchList() { return *core().GetWatchList(); }
  ProductList& products() { return *core().GetProductList(); }

  // A product: a program file in the watch list (sequenced) and its record.
  int32_t AddProduct(const std::wstring& program, bool outOfDate, const std::string& content = "v1") {
    root.WriteFile(program, content);
    auto element = watchList().CreateFileElement(program, true);
    EXPECT_TRUE(element);
    const auto seq = static_cast<int32_t>(element->GetSequenceNumber());
    ProductRecord record;
    record.seq = seq;
    record.outOfDate = outOfDate;
    record.current.id = 9000 + seq;
    record.current.name = "Product " + std::to_string(seq);
    record.current.versionString = "2.0";
    std::lock_guard guard(core().mutex());
    products().Insert(record);
    products().SetInstalledCount(products().GetInstalledCount() + 1);
    if (outOfDate) products().SetOutOfDateCount(products().GetOutOfDateCount() + 1);
    return seq;
  }
  ProductRecord Record(int32_t seq) {
    std::lock_guard guard(core().mutex());
    const ProductRecord* r = products().Find(seq);
    return r ? *r : ProductRecord{};
  }

  struct Online : plat::ConnectionState {
    bool IsOnline() override { return true; }
  };

  testing_support::TempRoot root;
  std::shared_ptr<Online> online = std::make_shared<Online>();
  std::shared_ptr<plat::ManualUiThread> ui = std::make_shared<plat::ManualUiThread>();
  Notices notices;
};

}  // namespace task_testing
