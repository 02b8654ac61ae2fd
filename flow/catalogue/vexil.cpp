/*
 * Keeps the client's settings, counts and last error in one locked ClientState, and builds and
 * sends GET requests from it. MakeUrl takes the base URL from that state; HttpGet takes the
 * time-outs from it and writes a failure's text back, as CheckErrorDocument does for an error
 * found in a parsed answer. The public getters and setters go through read and write.
 */
#include "catalogue/vexil.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/xml.h"

namespace vexil {
namespace {

HttpLimits defaultLimits() {
  HttpLimits limits;
  limits.connectTimeout = std::chrono::seconds(30);
  limits.totalTimeout = std::chrono::seconds(120);
  return limits;
}

struct ClientState {
  std::mutex lock;
  std::string baseUrl;
  std::string lastError;
  bool forClient = false;
  int32_t installedCount = 0;
  int32_t outOfDateCount = 0;
  HttpLimits limits = defaultLimits();
};

ClientState& state() {
  // Never destroyed: the task threads ask it until the end of the run.
  static ClientState* const s = new ClientState();
  return *s;
}

// The pointer to member picks the field, and the copy is made while the lock is held. Each call
// locks on its own, so a get followed by a set is not one step.
template <class T>
T read(T ClientState::*field) {
  std::lock_guard guard(state().lock);
  return state().*field;
}

template <class T>
void write(T ClientState::*field, T value) {
  std::lock_guard guard(state().lock);
  state().*field = std::move(value);
}

std::string escape(const std::string& value) {
  // The unique_ptr gives curl's buffer back through curl_free. A null result becomes an empty
  // text, so the parameter is then sent without a value.
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace

void SetURL(const std::string& url) { write(&ClientState::baseUrl, url); }
std::string GetURL() { return read(&ClientState::baseUrl); }
std::string GetLastError() { return read(&ClientState::lastError); }
void SetLastError(const std::string& text) { write(&ClientState::lastError, text); }
void ClearLastError() { write(&ClientState::lastError, std::string()); }
void SetForClient(bool forClient) { write(&ClientState::forClient, forClient); }
bool IsForClient() { return read(&ClientState::forClient); }
int32_t GetInstalledCount() { return read(&ClientState::installedCount); }
int32_t GetOutOfDateCount() { return read(&ClientState::outOfDateCount); }
void SetInstalledCount(int32_t count) { write(&ClientState::installedCount, count); }
void SetOutOfDateCount(int32_t count) { write(&ClientState::outOfDateCount, count); }
HttpLimits GetHttpLimits() { return read(&ClientState::limits); }
void SetHttpLimits(const HttpLimits& limits) { write(&ClientState::limits, limits); }

std::string MakeUrl(const std::string& path, const Params& params) {
  std::string url = GetURL();
  if (url.empty()) return url;
  if (url.back() != '/') url += '/';
  url += path;
  char separator = '?';
  // Only values are escaped; names go in as given. The pairs (a, 1 2) and (b, x) give
  // ?a=1%202&b=x.
  for (const auto& [name, value] : params) {
    url += separator + name + "=" + escape(value);
    separator = '&';
  }
  return url;
}

int HttpGet(const std::string& url, std::string& body) {
  HttpAnswer answer;
  const int code = HttpRequest(url, std::nullopt, {"Content-Length: 0"}, GetHttpLimits(), answer);
  if (code != CURLE_OK) {
    SetLastError(answer.error.empty() ? curl_easy_strerror(static_cast<CURLcode>(code)) : answer.error);
    return -1;
  }
  // Moved out before the status test, so the caller also gets the body of an HTTP error answer; a
  // transport failure leaves body as it was.
  body = std::move(answer.body);
  if (answer.status != 200) {
    SetLastError("HTTP Error " + std::to_string(answer.status));
    return -1;
  }
  return 0;
}

bool CheckErrorDocument(xmlNode* root) {
  if (!root) return true;
  xmlNode* error = FindChildElement(root, "Error");
  if (!error) return false;
  std::string text = GetAttributeText(error, "code");
  if (xmlNode* message = FindChildElement(error, "ErrorMessage")) text += " - " + GetNodeText(message);
  SetLastError(text);
  return true;
}

}  // namespace vexil
