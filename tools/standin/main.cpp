// quenlo-standin [port] [--catalogue FILE]: serves the stand-in on 127.0.0.1
// until SIGINT or SIGTERM, and prints its base address first. With
// --catalogue it offers the products of FILE (catalogue_file.h) and serves
// their installers; a catalogue it cannot use ends it with exit code 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin.h"

namespace {

constexpr char kUsage[] = "usage: quenlo-standin [port] [--catalogue FILE]\n";

struct Arguments {
  int port = 0;
  std::string catalogue;
};

bool parse(int argc, char** argv, Arguments& out) {
  bool portSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--catalogue") {
      if (i + 1 >= argc || !out.catalogue.empty()) return false;
      out.catalogue = argv[++i];
      if (out.catalogue.empty()) return false;
    } else if (!portSeen && !argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos &&
               argument.size() <= 5 && std::atoi(argument.c_str()) <= 65535) {
      out.port = std::atoi(argument.c_str());
      portSeen = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the server's threads inherit the mask

  standin::Server server;
  if (!arguments.catalogue.empty()) {
    const std::string error = server.UseCatalogueFile(arguments.catalogue);
    if (!error.empty()) {
      std::fprintf(stderr, "quenlo-standin: catalogue %s\n", error.c_str());
      return 2;
    }
  }
  if (server.Start(arguments.port) < 0) {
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
