/*
 * Sets libcurl up once for the process and puts the shared options on a handle the caller owns.
 */
#include "platform/http_transfer.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace plat {
namespace {

bool loopbackOnly() {
  const char* value = std::getenv("QUENLO_LOOPBACK_ONLY");
  return value && std::string_view(value) == "1";
}

}  // namespace

void InitTransferLibrary() {
  static std::once_flag once;
  // Callers that arrive together wait here until the one set-up has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTransferDefaults(CURL* curl, const TransferLimits& limits) {
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  // Without this libcurl may use SIGALRM for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");  // loopback never goes through a proxy
  // Hosts in the list above bypass this proxy, so loopback servers stay reachable.
  if (loopbackOnly()) curl_easy_setopt(curl, CURLOPT_PROXY, "http://127.0.0.1:1");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl_easy_setopt is variadic and reads a long here, hence the casts of the counts.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
  curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

}  // namespace plat
