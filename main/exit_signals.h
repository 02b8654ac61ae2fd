// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal, the
// terminal closed) ask for the same Exit as the tray menu: the handler runs
// on the main thread, from the event loop. A signal that comes before the
// loop runs waits for it; several that come before it runs ask once. The
// signal handler itself keeps errno, never blocks, and only ever writes to
// the program's own socket (made at the first ExitSignals, kept until the
// process ends). One ExitSignals at a time, made and destroyed on the main
// thread. Until the first is made the signals end the process as by
// default; from then on the handler stays for the rest of the process, and
// while no ExitSignals listens (the end after the loop, its last save
// included) a signal is only noted: the end goes on to its own end.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace shell {

class ExitSignals final : public QObject {
 public:
  explicit ExitSignals(std::function<void()> onExit);
  ~ExitSignals() override;

  // How many signals came while none listened.
  static int NotedSignals();

 private:
  std::function<void()> onExit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace shell
