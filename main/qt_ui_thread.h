// The UI thread of the program on Qt's event loop: the thread that creates it
// (the main thread) runs its timers, sends and posts. Timers may be set and
// killed from any thread; a timer killed from another thread never fires
// again, even when its tick was already queued.
#pragma once

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui_thread.h"

namespace shell {

class QtUiThread final : public QObject, public plat::UiThread {
 public:
  QtUiThread();
  ~QtUiThread() override;

  bool SetTimer(uint32_t id, std::chrono::milliseconds interval, Task fn) override;
  void KillTimer(uint32_t id) override;
  bool Send(Task fn) override;
  void Post(Task fn) override;
  bool IsUiThread() const override;
  void ProcessPendingEvents() override;
  void BeginShutdown() override;

 private:
  struct PendingSend;
  void StartTimer(uint32_t id, uint64_t generation, std::chrono::milliseconds interval, Task fn);
  void StopTimer(uint32_t id, uint64_t generation);
  void RunSend(PendingSend& pending);

  mutable std::mutex lock_;
  std::condition_variable sendDone_;
  bool shutdown_ = false;
  uint64_t nextGeneration_ = 1;
  std::map<uint32_t, uint64_t> liveTimers_;            // id -> generation; guarded by lock_
  std::map<uint32_t, std::unique_ptr<QTimer>> timers_;  // UI thread only
};

}  // namespace shell
