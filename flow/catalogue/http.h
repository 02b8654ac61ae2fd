// The library's one way to make an HTTP request with libcurl: every request
// has a connect time-out, a total time-out and a floor on the transfer speed;
// only http and https are spoken (also after a redirect); TLS certificates
// and host names are verified against the system's store; signals are off.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HttpLimits {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(900)};
  // The transfer is given up when it stays below this many bytes per second
  // for this long.
  long lowSpeedLimit = 50;
  std::chrono::seconds lowSpeedTime{490};
  // A longer answer ends the transfer with an error.
  size_t maxAnswerBytes = 64u << 20;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  // libcurl's own account of a failed transfer (its error buffer, which names
  // the host, port or certificate), else the text of its code.
  std::string error;
};

// libcurl's one-time set-up. Runs by itself on the first request; call it
// before starting threads.
void InitHttpLibrary();

// Sets the options every request of the library shares on a fresh handle.
// With QUENLO_LOOPBACK_ONLY=1 (tests, the stand-in run) only loopback hosts
// are reached: every other request fails without its name being looked up.
void ApplyHttpDefaults(CURL* curl, const HttpLimits& limits);

// One request: a POST of `body` when given, else a GET; `headers` are extra
// header lines. Returns libcurl's code (0 when the transfer worked, whatever
// the status); `answer` then holds the status and the body, or on failure
// the error text.
int HttpRequest(const std::string& url, const std::optional<std::string>& body,
                const std::vector<std::string>& headers, const HttpLimits& limits, HttpAnswer& answer);

// Decodes %XX sequences; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);
