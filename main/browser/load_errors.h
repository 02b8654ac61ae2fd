// What the main frame shows when a load fails. A start page that cannot be
// reached (no answer, a dropped or refused connection, a name or certificate
// failure) gives the placeholder page and the message that the store service
// cannot be contacted; every other failure (a start page answered with an
// HTTP error, a later page that fails) shows an error page in the frame: a
// form answer no longer in the cache gives "Expired Form Data", anything
// else "Load Failed" with the failed address and the error code (the HTTP
// status, or the network error's negative code).
#pragma once

#include <string>

namespace browser {

// The network error of a page that is no longer in the cache (a form's answer
// asked for again).
inline constexpr int kCacheMissError = -400;

enum class LoadErrorKind { NetworkError, HttpStatus };

// True when the failure means the start page cannot be reached.
bool IsUnreachableStartPage(LoadErrorKind kind, int errorCode);

// The error page for any other failure; the address is shown as text.
std::string LoadErrorPage(int errorCode, const std::string& failedUrl);

}  // namespace browser
