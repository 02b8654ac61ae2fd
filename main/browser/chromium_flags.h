// The part of the browser settings that only Chromium itself can take: its
// own switches and the environment Qt WebEngine reads, both fixed before the
// browser process starts.
//
//   global setting / switch        Chromium or Qt WebEngine
//   locale                         --lang=<locale> (and the profile's Accept-Language)
//   log-file, log-severity         --enable-logging --log-file=<host path> --log-level=<0..3>
//                                  ("verbose" adds --v=1; "disable" logs nothing)
//   javascript-flags               --js-flags=<flags>
//   pack-file-path                 QTWEBENGINE_RESOURCES_PATH
//   locales-dir-path               QTWEBENGINE_LOCALES_PATH
//   proxy "direct"                 --no-proxy-server
//   proxy "named"                  --proxy-server=<list>
//   proxy "pac"                    --proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64,<script>
//   (any)                          --proxy-bypass-list=local: local pages never reach a proxy
//   web-security-disabled          --disable-web-security (global in Chromium)
//   (always)                       --disable-background-timer-throttling
//                                  --disable-renderer-backgrounding
//                                  --disable-backgrounding-occluded-windows
//                                  (the page of the hidden window keeps its timers)
//
// Without an equivalent, accepted and ignored: multi-threaded-message-loop
// (there is one Qt event loop), graphics-implementation (ANGLE or desktop GL
// exist only on Windows), local-storage-quota, session-storage-quota,
// pack-loading-disabled.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_switches.h"

namespace browser {

struct ChromiumSetup {
  std::vector<std::string> flags;
  std::vector<std::pair<std::string, std::string>> environment;
};

// `hostLogFile` is the log file's host path, when "log-file" names a file
// inside the machine root.
ChromiumSetup BuildChromiumSetup(const GlobalSettings& global, const std::optional<ProxySettings>& proxy,
                                 const BrowserSettings& browser, const std::optional<std::string>& hostLogFile);

// The user agent: "user-agent" when given; otherwise the browser's default
// with its "Chrome/<version>" token replaced by the product version.
std::string UserAgent(const GlobalSettings& global, const std::string& defaultUserAgent);

std::string Base64(const std::string& bytes);

}  // namespace browser
