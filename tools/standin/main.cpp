// quenlo-standin [port]: serves the stand-in on 127.0.0.1 until SIGINT or
// SIGTERM, and prints its base address first.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "standin.h"

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the server's threads inherit the mask

  standin::Server server;
  if (server.Start(argc > 1 ? std::atoi(argv[1]) : 0) < 0) {
    std::fprintf(stderr, "quenlo-standin: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}
