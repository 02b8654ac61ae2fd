// The advertising host: the UI page may read from it (fetch and
// XMLHttpRequest, GET only) although the host sends no CORS headers, as if
// the page's origin and the host's were one. Only that host (http and
// https) is allowed, and only from the pages that get kiv.
//
// The page's requests to the host are rewritten, at their start in the page,
// into requests to the program's scheme (quenlo-local://ad/?u=<address>),
// which the program answers by fetching the address itself.
#pragma once

#include <QUrl>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

inline constexpr std::string_view kAdvertisingHost = "ad";

// The host's two origins ("http://host[:port]", "https://host[:port]");
// none for an empty host.
std::vector<std::string> AdvertisingOrigins(const std::string& host);

// The script that rewrites the page's GET requests to `advertising` origins,
// in pages of `pageOrigins` only.
std::string AdvertisingScriptSource(const std::vector<std::string>& pageOrigins,
                                    const std::vector<std::string>& advertising);

// The address a rewritten request carries, when it is one of the host's
// (an http or https address of one of `advertising`); an empty URL otherwise.
QUrl AdvertisingTarget(const QUrl& request, const std::vector<std::string>& advertising);

}  // namespace browser
