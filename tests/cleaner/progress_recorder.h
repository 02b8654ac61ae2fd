// Records the progress calls the cleaner makes, as the flow library's
// callback receives them (the text copied during the call).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgressCall {
  int status = 0;
  int n = 0;
  std::wstring text;
  int percent = 0;
  double size = 0;
  int category = 0;
  bool operator==(const ProgressCall&) const = default;
};

// While it lives, Progress appends every call to `calls`.
class ProgressRecorder {
 public:
  ProgressRecorder() { current_ = this; }
  ~ProgressRecorder() { current_ = nullptr; }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  static void Progress(int status, int n, const wchar_t* text, int percent, double size, int category) {
    if (current_) current_->calls.push_back({status, n, text ? text : L"(null)", percent, size, category});
  }

  std::vector<ProgressCall> calls;

 private:
  static inline ProgressRecorder* current_ = nullptr;
};

}  // namespace testing_support
