// Records what the cleaner facade sends to the main program's callback. The
// text of a progress event is copied during the call, as a receiver must.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "service/sorvan_facade.h"

namespace testing_support {

// One event as the tests compare it.
struct Ev {
  int32_t event;
  int32_t stage;
  int32_t category = 0;
  int32_t value = 0;
  bool operator==(const Ev&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Ev& e) {
  return out << "{event " << e.event << ", stage " << e.stage << ", category " << e.category << ", value " << e.value
             << "}";
}

struct RecordedEvent {
  Ev ev;
  std::wstring text;
  double size = 0;
};

class SorvanRecorder {
 public:
  SorvanRecorder() {
    current_ = this;
    SorvanFacade::InitSorvanFacade(&Callback);
  }
  ~SorvanRecorder() {
    SorvanFacade::InitSorvanFacade(nullptr);
    current_ = nullptr;
  }

  // Answers event 8 (on the worker thread); without it the value stays 0.
  std::function<void(SorvanResultFacade&)> onQuestion;

  std::vector<RecordedEvent> All() {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The events without the progress events.
  std::vector<Ev> Protocol() {
    std::vector<Ev> out;
    for (const auto& e : All())
      if (e.ev.event != SorvanEventProgress) out.push_back(e.ev);
    return out;
  }
  std::vector<RecordedEvent> Progress() {
    std::vector<RecordedEvent> out;
    for (const auto& e : All())
      if (e.ev.event == SorvanEventProgress) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }
  bool WaitFor(int32_t event) {
    std::unique_lock guard(lock_);
    return seen_.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& e : events_)
        if (e.ev.event == event) return true;
      return false;
    });
  }

 private:
  static void Callback(SorvanResultFacade& record) {
    SorvanRecorder* self = current_;
    if (!self) return;
    if (record.event == SorvanEventCloseBrowsers && self->onQuestion) self->onQuestion(record);
    // Event 8's value is a token: recorded as whether a question was shown.
    const int32_t value = record.event == SorvanEventCloseBrowsers ? record.value != 0 : record.value;
    RecordedEvent e{{record.event, record.stage, record.category, value},
                    record.text ? std::wstring(record.text) : std::wstring(),
                    record.size};
    std::lock_guard guard(self->lock_);
    self->events_.push_back(std::move(e));
    self->seen_.notify_all();
  }

  static inline SorvanRecorder* current_ = nullptr;
  std::mutex lock_;
  std::condition_variable seen_;
  std::vector<RecordedEvent> events_;
};

}  // namespace testing_support
