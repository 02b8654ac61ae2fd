/*
 * Runs one blocking libcurl request per call and gathers the reply in memory, and decodes percent
 * escapes on its own. HttpRequest sets the shared defaults on a new handle before its own options,
 * then performs the transfer while appendAnswer collects the body in a local string. That string
 * reaches the caller's answer only after success, so a transfer cut off midway hands over no
 * partial body.
 */
#include "catalogue/http.h"

#include "platform/http_transfer.h"
#include "platform/text.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <mutex>

namespace {

struct AnswerSink {
  std::string* body;
  size_t limit;
};

size_t appendAnswer(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t bytes = size * count;
  // A piece that would pass the limit is refused whole: with 8 bytes held and a limit of 10, 2
  // more fit, 3 do not.
  if (sink->body->size() + bytes > sink->limit) return 0;  // ends the transfer with CURLE_WRITE_ERROR
  sink->body->append(data, bytes);
  return bytes;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void InitHttpLibrary() { plat::InitTransferLibrary(); }

void ApplyHttpDefaults(CURL* curl, const HttpLimits& limits) {
  plat::ApplyTransferDefaults(curl, {limits.connectTimeout, limits.totalTimeout, limits.lowSpeedLimit, limits.lowSpeedTime});
}

int HttpRequest(const std::string& url, const std::optional<std::string>& body,
                const std::vector<std::string>& headers, const HttpLimits& limits, HttpAnswer& answer) {
  InitHttpLibrary();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  ApplyHttpDefaults(curl.get(), limits);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());

  std::unique_ptr<curl_slist, HeaderListFree> headerList;
  for (const std::string& line : headers) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) return CURLE_OUT_OF_MEMORY;
    // The append returns the head of the same list, so ownership is let go first; a plain reset
    // would free the nodes just extended.
    headerList.release();
    headerList.reset(grown);
  }
  if (headerList) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
  if (body) {
    // libcurl does not copy these bytes, so the body must outlive the transfer; the explicit size
    // lets it hold zero bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }

  std::string received;
  AnswerSink sink{&received, limits.maxAnswerBytes};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendAnswer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);

  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    answer.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    return code;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  answer.status = status;
  answer.body = std::move(received);
  return CURLE_OK;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, "A", while a cut-off "%4" stays. Output is not decoded again:
    // "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && plat::HexDigitValue(text[i + 1]) >= 0 && plat::HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(plat::HexDigitValue(text[i + 1]) * 16 + plat::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
