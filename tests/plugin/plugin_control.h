// The tests' handle on the stand-in cleaner plug-in: it opens the same copy
// that the binding loads and reaches the plug-in's script controls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/shared_library.h"
#include "plugin/tydra_test_plugin.h"

namespace testing_support {

// Each setter forwards through Call to an exported function, and the script lives in the library's
// globals, not in this object. Two TestPlugin objects alive together would share one script, and
// destroying either would wipe it.
class TestPlugin {
 public:
  static constexpr char kPath[] = TYDRA_TEST_PLUGIN;
  static constexpr char kNotAPlugin[] = TYDRA_TEST_NOT_A_PLUGIN;

  // A failed open is recorded but doesn't stop the constructor, so Reset then adds a second
  // failure through Call. Reset is needed because the globals keep their old values for as long as
  // the library stays loaded elsewhere.
  TestPlugin() {
    std::string error;
    library_ = plat::SharedLibrary::Open(kPath, error);
    if (!library_) ADD_FAILURE() << "cannot open the test plug-in: " << error;
    Reset();
  }
  // Scans and cleans must have ended by now, since Reset clears the findings they work on.
  ~TestPlugin() { Reset(); }

  void Reset() { Call<decltype(&TydraTest_Reset)>("TydraTest_Reset"); }
  void SetItems(int category, int count) {
    Call<decltype(&TydraTest_SetItems)>("TydraTest_SetItems", category, count);
  }
  void SetBrowserRunning(bool running) {
    Call<decltype(&TydraTest_SetBrowserRunning)>("TydraTest_SetBrowserRunning", running ? 1 : 0);
  }
  void SetQuestionReason(int reason) {
    Call<decltype(&TydraTest_SetQuestionReason)>("TydraTest_SetQuestionReason", reason);
  }
  void SetMissingEntry(int number, bool noTable = false) {
    Call<decltype(&TydraTest_SetMissingEntry)>("TydraTest_SetMissingEntry", number, noTable ? 1 : 0);
  }
  void PauseAt(int point) { Call<decltype(&TydraTest_PauseAt)>("TydraTest_PauseAt", point); }
  // Gives the worker 10000 ms to reach the pause point; false means it didn't get there in time.
  bool WaitPaused() { return Call<decltype(&TydraTest_WaitPaused)>("TydraTest_WaitPaused", 10000) == 1; }
  void Resume() { Call<decltype(&TydraTest_Resume)>("TydraTest_Resume"); }
  int Calls() { return Call<decltype(&TydraTest_Calls)>("TydraTest_Calls"); }
  void SetDownloadResult(int result) {
    Call<decltype(&TydraTest_SetDownloadResult)>("TydraTest_SetDownloadResult", result);
  }
  // The calls of entry 5 so far; the last address and silent flag.
  int Downloads(std::wstring* url = nullptr, int* silent = nullptr) {
    // Room for 511 characters and the terminator; a longer address arrives cut.
    wchar_t buffer[512] = {};
    const int n = Call<decltype(&TydraTest_Downloads)>("TydraTest_Downloads", buffer, 512, silent);
    if (url) *url = buffer;
    return n;
  }
  // An entry of the plug-in's table, called directly as the flow library would.
  template <int N>
  typename TydraEntryType<N>::type Entry() {
    // Fetching the table refills it, so the latest SetMissingEntry applies to this lookup.
    auto getEntries = reinterpret_cast<TydraGetEntriesFn>(library_->Symbol(TYDRA_GET_ENTRIES_SYMBOL));
    return TydraGetEntry<N>(*getEntries(TYDRA_CONTRACT_VERSION));
  }

 private:
  template <typename Fn, typename... Args>
  std::invoke_result_t<Fn, Args...> Call(const char* name, Args... args) {
    auto fn = reinterpret_cast<Fn>(library_ ? library_->Symbol(name) : nullptr);
    if (!fn) {
      ADD_FAILURE() << "the test plug-in lacks " << name;
      // Value-initialised, so a missing symbol yields 0 for int, and the same line compiles when
      // Fn returns void.
      return std::invoke_result_t<Fn, Args...>();
    }
    return fn(args...);
  }

  std::unique_ptr<plat::SharedLibrary> library_;
};

}  // namespace testing_support
