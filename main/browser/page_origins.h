// Origins as the page's script spells them (location.origin): the scheme and
// the host in lower case, the host of an IPv6 address in brackets, and the
// port only when it is not the scheme's default. Two addresses of one page
// give one origin however they are written ("http://UI.example:80/ui/" and
// "http://ui.example/").
#pragma once

#include <QUrl>
#include <string>
#include <vector>

namespace browser {

// Empty for an address without a host.
std::string OriginOf(const QUrl& url);

// The origins whose pages get kiv: the local pages' and the start page's
// (none for an empty or host-less start address).
std::vector<std::string> KivOrigins(const std::string& startUrl);

}  // namespace browser
