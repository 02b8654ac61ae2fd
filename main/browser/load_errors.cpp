/*
 * Decides whether a failed load means an unreachable start page and builds the HTML of the error
 * page, with the failed address escaped.
 */
#include "browser/load_errors.h"

namespace browser {
namespace {

// The address as HTML text: it comes from the page or the server, and must
// never become markup.
std::string htmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each byte is handled once, so the ampersand of an inserted entity is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool IsUnreachableStartPage(LoadErrorKind kind, int errorCode) {
  // An HTTP status means that a server did answer, so any code of that kind gives false.
  return kind == LoadErrorKind::NetworkError && errorCode != kCacheMissError;
}

std::string LoadErrorPage(int errorCode, const std::string& failedUrl) {
  // This page names no address, so failedUrl is ignored.
  if (errorCode == kCacheMissError)
    return "<html><head><title>Expired Form Data</title></head><body><h1>Expired Form Data</h1><h2>Your form "
           "request has expired. Click reload to re-submit the form data.</h2></body></html>";
  return "<html><head><title>Load Failed</title></head><body><h1>Load Failed</h1><h2>Load of URL " +
         htmlText(failedUrl) + " failed with error code " + std::to_string(errorCode) + ".</h2></body></html>";
}

}  // namespace browser
