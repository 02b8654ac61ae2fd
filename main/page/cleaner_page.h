// The utilities tab's cleaner: the page functions "sorvan.*" and the badge
// as script texts. Every text (file names, paths, addresses, progress
// texts) goes in as a script literal, so the page gets it exactly whatever
// characters it holds; numbers are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/facade_callbacks.h"
#include "service/sorvan_facade.h"

namespace page {

inline constexpr int IDS_CLOSE_BROWSERS_SCAN = 1072;
inline constexpr int IDS_CLOSE_BROWSERS_CLEAN = 1073;
inline constexpr int IDS_SORVAN_INSTALL_FAILED = 1074;

// An entry's shown name: "(url)" for a web address, else the file name and
// extension after the last "\" or "/".
std::wstring SorvanEntryName(std::wstring_view text);

// sorvan.Details( { "startindex" : 0, "numOfElements" : <n>, "category" : <c>,
// "stage" : <s>, "details" : [ <entries separated by ", \r\n"> ] } )
// with every entry of the bucket; an empty bucket (or none) gives no entries.
std::string SorvanDetailsScript(int32_t stage, int32_t category, int32_t startIndex, const SorvanDetails* details);

// The page call of a cleaner event on the utilities tab; empty for an event
// that has none (1, 4 refused starts are told as aborts, 8).
std::string SorvanEventScript(const SorvanResultFacade& record);

// "UtilBadgeCount( <n> );"
std::string UtilBadgeCountScript(int32_t count);

}  // namespace page

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ui_thread.h"

namespace page {

// The cleaner's setup, downloaded and started on request on a worker of its
// own (the download blocks). When it fails, the user is asked on the main
// thread whether to try again; the worker waits for that answer. One
// install runs at a time.
class SorvanInstaller {
 public:
  // Main thread: asks and calls `answered` (main thread) with true to retry.
  using AskRetry = std::function<void(std::function<void(bool retry)> answered)>;
  // Any thread: downloads and starts the setup; false when refused or failed.
  using Download = std::function<bool(const std::wstring& url)>;

  SorvanInstaller(plat::UiThread& ui, AskRetry askRetry, Download download);
  ~SorvanInstaller();

  // Main thread. False (and nothing started) while an install runs or after
  // Stop.
  bool Start(std::wstring url);
  // Main thread: a waiting retry question counts as declined; the worker is
  // joined.
  void Stop();

 private:
  void Run(const std::wstring& url);
  // Worker: true when the user asked to try again.
  bool WaitForRetryAnswer();

  // Shared with the question's callbacks, which may outlive the installer.
  struct State {
    std::mutex lock;  // guards what follows
    std::condition_variable answered;
    std::optional<bool> answer;
    bool running = false;
    bool stopped = false;
  };

  plat::UiThread& ui_;
  const AskRetry askRetry_;
  const Download download_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread worker_;  // main thread only
};

}  // namespace page
