// What every end-to-end test starts from: a temporary machine root pointed
// at a stand-in server on 127.0.0.1 (its page as the start page, the
// diagnostic log on, the connection online), and helpers to start the real
// program on it, drive its page through the debugging protocol, and read its
// log and its message boxes. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cdp_client.h"
#include "program.h"
#include "standin.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace e2e {

using namespace std::chrono_literals;

// Every wait for something the program or its page does is bounded by this
// (they end as soon as it happens, so a long bound costs only failing tests).
inline constexpr auto kStartTimeout = 45s;
inline constexpr auto kExitTimeout = 15s;

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program (once per test unless said otherwise) with the
  // debugging port, in its test mode recording into the machine root.
  Program& Launch(const std::vector<std::string>& arguments = {});
  std::unique_ptr<Program> LaunchAnother(const std::vector<std::string>& arguments = {});

  // Launches the program, connects to its start page and waits until the
  // page is ready and loaded whole.
  void LaunchToReadyPage(const std::vector<std::string>& arguments = {});
  // The page of the launched program whose address starts with `prefix`.
  CdpClient& ConnectToPage(const std::string& prefix);
  CdpClient& page() { return *page_; }

  // The start page: the stand-in's page, where its CA server points.
  std::string StartUrl() const { return server_.BaseUrl() + "/ui/"; }
  void SetUiUrl(const std::string& url);
  void SetRegistryString(const std::wstring& name, const std::wstring& value);
  void SetRegistryDword(const std::wstring& name, uint32_t value);
  // A value of the product key as the program left it in user.reg.
  std::optional<plat::RegValue> RegistryValue(const std::wstring& name);
  void DeleteRegistryValue(const std::wstring& name);

  // The diagnostic log of every run so far, its files in the order the
  // program wrote them.
  std::string Log() const;
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = kStartTimeout) const;
  // The message boxes shown so far, as "<caption>\t<text>" lines.
  std::vector<std::string> Messages() const;
  // The addresses given to the user's browser so far.
  std::vector<std::string> Opened() const;
  // The folder dialogs opened so far (their host folders, and "beep").
  std::vector<std::string> FolderDialogs() const;
  // The host folder the next folder dialog chooses; empty cancels.
  void AnswerFolderDialog(const std::filesystem::path& folder) const;
  // Asks `done` until it holds or the time is up. A check that throws (a page
  // being replaced while it is asked) counts as not yet; the last such error
  // is reported when the time runs out.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // The page's records of the page functions the program called.
  // Each call's arguments, in the order of the calls.
  QJsonArray PageCalls(const std::string& function);

  testing_support::TempRoot root_;
  standin::Server server_;
  // Added to the program's environment at each launch.
  std::map<std::string, std::string> environment_;
  ClaimedPort debugPort_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<CdpClient> page_;

 private:
  Program::Options Options(const std::vector<std::string>& arguments) const;
  std::filesystem::path ScratchPath(const std::string& name) const;
  std::vector<std::string> Lines(const std::string& name) const;

  std::filesystem::path logFolder_;
};

}  // namespace e2e
