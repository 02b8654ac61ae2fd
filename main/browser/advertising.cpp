/*
 * Lets chosen pages read the advertising host by detouring their requests through the program's
 * scheme. The host's origins come first and feed both other steps: the script, which rewrites
 * matching requests inside the page, and the check that turns a rewritten request back into its
 * address. Both steps compare origins as plain text, so they must be given the same list. No state
 * is kept between calls.
 */
#include "browser/advertising.h"

#include <QUrlQuery>
#include <algorithm>

#include "browser/page_origins.h"
#include "page/kiv_bridge.h"
#include "page/script_literal.h"

namespace browser {
namespace {

// Each text passes through ScriptLiteral because the list becomes script source. An empty vector
// gives "[]", which as the hosts list makes the script return before it replaces anything.
std::string literalList(const std::vector<std::string>& texts) {
  std::string list;
  for (const auto& text : texts) list += (list.empty() ? "" : ", ") + page::ScriptLiteral(text);
  return "[" + list + "]";
}

}  // namespace

std::vector<std::string> AdvertisingOrigins(const std::string& host) {
  std::vector<std::string> origins;
  if (host.empty()) return origins;
  for (const char* scheme : {"http://", "https://"}) {
    // OriginOf also spells the origin that AdvertisingTarget looks up, so the two agree. A scheme
    // with no usable origin is left out, and the result holds zero to two entries.
    const std::string origin = OriginOf(QUrl(QString::fromStdString(scheme + host + "/")));
    if (!origin.empty()) origins.push_back(origin);
  }
  return origins;
}

std::string AdvertisingScriptSource(const std::vector<std::string>& pageOrigins,
                                    const std::vector<std::string>& advertising) {
  const std::string base = std::string(page::kProgramScheme) + "://" + std::string(kAdvertisingHost) + "/?u=";
  return "(function () {\n  var pages = " + literalList(pageOrigins) + ";\n  var hosts = " + literalList(advertising) +
         ";\n  var base = " + page::ScriptLiteral(base) + ";\n" + R"JS(
  if (!hosts.length || pages.indexOf(window.location.origin) < 0) return;
  function routed(address, method) {
    if (method && !/^(GET|HEAD)$/i.test(method)) return address;
    var url;
    try { url = new URL(address, window.location.href); } catch (e) { return address; }
    return hosts.indexOf(url.origin) < 0 ? address : base + encodeURIComponent(url.href);
  }
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, address) {
    var args = Array.prototype.slice.call(arguments);
    args[1] = routed(String(address), String(method));
    return open.apply(this, args);
  };
  // The engine's fetch does not reach the program's scheme: a rewritten
  // fetch is made with a request and answered as a fetch is.
  function fetched(address, method) {
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      open.call(request, method, address, true);
      request.responseType = 'arraybuffer';
      request.onload = function () {
        resolve(new Response(method === 'HEAD' ? null : request.response, {
          status: request.status,
          headers: { 'Content-Type': request.getResponseHeader('Content-Type') || '' }
        }));
      };
      request.onerror = function () { reject(new TypeError('Failed to fetch')); };
      request.send();
    });
  }
  var fetch = window.fetch;
  if (fetch) {
    window.fetch = function (input, init) {
      var method = String((init && init.method) || (input instanceof Request ? input.method : 'GET')).toUpperCase();
      var url = input instanceof Request ? input.url : String(input);
      var address = routed(url, method);
      return address === url ? fetch.call(this, input, init) : fetched(address, method);
    };
  }
})();
)JS";
}

QUrl AdvertisingTarget(const QUrl& request, const std::vector<std::string>& advertising) {
  // FullyDecoded undoes the script's encodeURIComponent; StrictMode makes a malformed address
  // invalid instead of repairing it.
  const QUrl target(QUrlQuery(request).queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded), QUrl::StrictMode);
  if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
    return {};
  const std::string origin = OriginOf(target);
  // The script's own test runs in the page, so the origin is checked again here before the address
  // is handed back. An empty list refuses every request.
  if (std::find(advertising.begin(), advertising.end(), origin) == advertising.end()) return {};
  return target;
}

}  // namespace browser
