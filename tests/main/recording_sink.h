// A script sink that keeps every text the program sends to the page, in
// order, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "page/page_scripts.h"

namespace page {

class RecordingSink : public ScriptSink {
 public:
  void Execute(std::string script) override {
    std::lock_guard guard(lock_);
    texts_.push_back(std::move(script));
  }
  std::vector<std::string> Texts() {
    std::lock_guard guard(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

}  // namespace page
