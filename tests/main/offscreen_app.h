// A Qt widgets application on the offscreen display for one test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace shell {

class OffscreenAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

 private:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};

 protected:
  QApplication app_{argc_, argv_};
};

}  // namespace shell
