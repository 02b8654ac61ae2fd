// The exit signals in a child process of their own (signal handlers belong
// to the whole process): the handler keeps errno and never blocks, however
// many signals come before the loop reads them, and they ask for the Exit
// once; a listener made again after one went away hears them as well; and
// once the last has gone (the program's end, its last save included) a
// signal is noted and the process goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>

#include "exit_signals.h"

namespace {

// Codes of the child that say what went wrong.
enum ChildEnd { kAllHeld = 0, kErrnoChanged = 20, kAskedOften = 21, kNotHeardAgain = 22, kNotNoted = 23 };

// Runs the loop until the listener asks for the Exit (or 10 s pass); how
// many times it asked.
int RunUntilAsked(QCoreApplication& app, int& asked) {
  asked = 0;
  QTimer::singleShot(10000, &app, [&app] { app.quit(); });
  app.exec();
  return asked;
}

[[noreturn]] void Child() {
  ::alarm(60);  // a handler that blocks ends the child by SIGALRM
  int argc = 1;
  char name[] = "exit_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int asked = 0;
  {
    shell::ExitSignals listener([&] {
      ++asked;
      QCoreApplication::exit(0);
    });
    for (int i = 0; i < 100000; ++i) {  // far more than the socket holds
      errno = EDOM;
      ::raise(i % 2 ? SIGTERM : SIGHUP);
      if (errno != EDOM) ::_exit(kErrnoChanged);
    }
    if (RunUntilAsked(app, asked) != 1) ::_exit(kAskedOften);
  }
  shell::ExitSignals again([&] {
    ++asked;
    QCoreApplication::exit(0);
  });
  ::raise(SIGINT);
  if (RunUntilAsked(app, asked) != 1) ::_exit(kNotHeardAgain);
  ::_exit(kAllHeld);
}

// The end after the loop: the listener has gone, and the signals that come
// meanwhile neither end the process nor ask for anything.
[[noreturn]] void ChildAtTheEnd() {
  ::alarm(60);
  int argc = 1;
  char name[] = "exit_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int asked = 0;
  { shell::ExitSignals listener([&] { ++asked; }); }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::raise(signal);
  app.processEvents();
  ::_exit(asked == 0 && shell::ExitSignals::NotedSignals() == 3 ? kAllHeld : kNotNoted);
}

}  // namespace

TEST(ExitSignalsTest, TheHandlerKeepsErrnoNeverBlocksAndAsksOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Child(), ::testing::ExitedWithCode(kAllHeld), "");
}

TEST(ExitSignalsTest, ASignalDuringTheEndIsNotedNotObeyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildAtTheEnd(), ::testing::ExitedWithCode(kAllHeld), "");
}
