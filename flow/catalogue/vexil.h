// The catalogue-service (Vexil) client: the process-wide client state, one
// GET over the library's HTTP helper, the URL of a request and the test for
// the service's error document. The requests themselves are the reports
// (reports.h) and the task lists.
//
// Every request is "<base URL>/<path>" with its parameters appended, each
// value percent-encoded. It succeeds only with status 200 and a body that is
// not empty; it has connect and total time-outs, so a stalled service fails
// like an unreachable one. The client state lives behind one lock: the scan
// thread and the main thread use the client at the same time, and every
// getter returns a copy.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/http.h"

namespace vexil {

// The request parameters, in order: (name, value).
using Params = std::vector<std::pair<std::string, std::string>>;

// The base URL of the service; empty means that no service is configured and
// every request fails without a connection.
void SetURL(const std::string& url);
std::string GetURL();

// The text of the last failure of any request. A request that succeeds
// leaves it as it was: only a failure replaces it. ClearLastError empties it
// (tests start from a clean state).
std::string GetLastError();
void SetLastError(const std::string& text);
void ClearLastError();

// The client flag: task-list requests then name this client.
void SetForClient(bool forClient);
bool IsForClient();

// The two counts of the last out-of-date report that carried them.
int32_t GetInstalledCount();
int32_t GetOutOfDateCount();
void SetInstalledCount(int32_t count);
void SetOutOfDateCount(int32_t count);

// The time-outs of every request (30 s to connect, 120 s in all).
HttpLimits GetHttpLimits();
void SetHttpLimits(const HttpLimits& limits);

// "<base>/<path>?name=value&..." with each value percent-encoded (one slash
// between base and path, also for a base that ends in one); empty when there
// is no base URL.
std::string MakeUrl(const std::string& path, const Params& params);

// One GET with the header "Content-Length: 0". 0 with the body on status
// 200; -1 otherwise, with the last error "HTTP Error <status>" or the
// transport's text (a time-out is a transport failure).
int HttpGet(const std::string& url, std::string& body);

// True when the answer is the service's error document: a root (of any name)
// with a direct child Error; the last error becomes its "code", " - " and
// the text of its ErrorMessage child, or the code alone. True also for no
// root at all (the last error then stays as it was).
bool CheckErrorDocument(xmlNode* root);

}  // namespace vexil
