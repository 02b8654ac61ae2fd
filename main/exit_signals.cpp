#include "exit_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace shell {
namespace {

// The pair of sockets that carries a signal to the loop. It is made once and
// never closed: a handler that runs on another thread while the listener
// goes away can then never write into a descriptor number that the process
// has opened again for something else. The write end does not block, so a
// flood of signals that nobody reads drops bytes instead of stopping the
// thread that the handler interrupted.
std::atomic<int> writeEnd{-1};
int readEnd = -1;

// Whether an ExitSignals listens, and how many signals came while none did.
std::atomic<bool> listening{false};
std::atomic<int> noted{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "used by the signal handler");

void onSignal(int) {
  const int saved = errno;  // the interrupted code may be about to read it
  if (!listening.load()) {
    noted.fetch_add(1);
  } else if (const int fd = writeEnd.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void setHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool makePair() {
  if (readEnd >= 0) return true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return false;
  readEnd = ends[0];
  writeEnd = ends[1];
  return true;
}

// Takes every byte waiting (a signal that came while nobody listened
// included).
void drain() {
  char bytes[64];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

ExitSignals::ExitSignals(std::function<void()> onExit) : onExit_(std::move(onExit)) {
  if (!makePair()) return;
  drain();
  notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    drain();
    onExit_();
  });
  listening = true;
  setHandler(onSignal);
}

// The handler stays: a signal from now on is only noted.
ExitSignals::~ExitSignals() {
  if (!notifier_) return;
  listening = false;
  notifier_.reset();
}

int ExitSignals::NotedSignals() { return noted.load(); }

}  // namespace shell
