// The options every libcurl transfer of the program shares: a connect
// time-out, a total time-out and a floor on the transfer speed; only http
// and https are spoken (also after a redirect); TLS certificates and host
// names are verified; signals are off. With QUENLO_LOOPBACK_ONLY=1 (tests,
// the stand-in run) every host but loopback goes to a proxy on a closed
// loopback port, so no other host is ever reached.
#pragma once

#include <curl/curl.h>

#include <chrono>

namespace plat {

struct TransferLimits {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(900)};
  // The transfer is given up when it stays below this many bytes per second
  // for this long.
  long lowSpeedLimit = 50;
  std::chrono::seconds lowSpeedTime{490};
};

// libcurl's one-time set-up; runs by itself on the first transfer.
void InitTransferLibrary();
void ApplyTransferDefaults(CURL* curl, const TransferLimits& limits);

}  // namespace plat
