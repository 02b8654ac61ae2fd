// The fixture of the registry's tests: a temporary folder for the two hive
// files, registries opened on them (Open), and a fake clock set at
// 1700000000 for the keys' times; the folder is removed and the clock put
// back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"

namespace testing_support {

inline constexpr plat::HiveId kLM = plat::HiveId::LocalMachine;
inline constexpr plat::HiveId kCU = plat::HiveId::CurrentUser;

inline const std::string kMachine64 =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-reg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    clock_ = std::make_shared<plat::FakeClock>(1700000000);
    plat::SetClock(clock_);
  }
  void TearDown() override {
    plat::SetClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path UserReg() const { return dir_ / "user.reg"; }
  std::filesystem::path SystemReg() const { return dir_ / "system.reg"; }
  std::unique_ptr<plat::Registry> Open() const { return std::make_unique<plat::Registry>(UserReg(), SystemReg()); }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::shared_ptr<plat::FakeClock> clock_;
};

}  // namespace testing_support
