/*
 * Turns the program's settings into Chromium switches, environment pairs and a user agent string.
 * BuildChromiumSetup gathers switches and pairs in one ChromiumSetup and only returns them, so
 * applying them is left to the caller. Base64 packs a proxy script into a switch, while UserAgent
 * is a separate step that needs the engine's default string as input.
 */
#include "browser/chromium_flags.h"

#include <algorithm>
#include <cstdint>

namespace browser {
namespace {

void addLogging(ChromiumSetup& setup, const GlobalSettings& global, const std::optional<std::string>& hostLogFile) {
  if (!hostLogFile || global.logSeverity == LogSeverityDisable) return;
  setup.flags.push_back("--enable-logging");
  setup.flags.push_back("--log-file=" + *hostLogFile);
  // Severities outside 0 to 3 move to the nearest end, so 5 gives --log-level=3.
  setup.flags.push_back("--log-level=" + std::to_string(std::clamp(global.logSeverity, 0, 3)));
  if (global.logSeverity == LogSeverityVerbose) setup.flags.push_back("--v=1");
}

void addProxy(ChromiumSetup& setup, const std::optional<ProxySettings>& proxy) {
  if (proxy) {
    switch (proxy->type) {
      case ProxySettings::Direct:
        setup.flags.push_back("--no-proxy-server");
        break;
      case ProxySettings::Named:
        setup.flags.push_back("--proxy-server=" + proxy->config);
        break;
      case ProxySettings::Pac:
        // The script travels inside the switch itself, so Chromium needs no file or server to
        // fetch it from.
        setup.flags.push_back("--proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64," +
                              Base64(proxy->config));
        break;
    }
  }
  setup.flags.push_back("--proxy-bypass-list=local");
}

}  // namespace

ChromiumSetup BuildChromiumSetup(const GlobalSettings& global, const std::optional<ProxySettings>& proxy,
                                 const BrowserSettings& browser, const std::optional<std::string>& hostLogFile) {
  ChromiumSetup setup;
  setup.flags = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows"};
  if (!global.locale.empty()) setup.flags.push_back("--lang=" + global.locale);
  addLogging(setup, global, hostLogFile);
  if (!global.javascriptFlags.empty()) setup.flags.push_back("--js-flags=" + global.javascriptFlags);
  addProxy(setup, proxy);
  if (browser.Has(BrowserFlag::WebSecurityDisabled)) setup.flags.push_back("--disable-web-security");
  if (!global.packFilePath.empty()) setup.environment.emplace_back("QTWEBENGINE_RESOURCES_PATH", global.packFilePath);
  if (!global.localesDirPath.empty())
    setup.environment.emplace_back("QTWEBENGINE_LOCALES_PATH", global.localesDirPath);
  return setup;
}

std::string UserAgent(const GlobalSettings& global, const std::string& defaultUserAgent) {
  if (!global.userAgent.empty()) return global.userAgent;
  const size_t token = defaultUserAgent.find("Chrome/");
  // Without a token to replace, or a version to put there, the default goes back unchanged.
  if (token == std::string::npos || global.productVersion.empty()) return defaultUserAgent;
  const size_t end = defaultUserAgent.find(' ', token);
  // The whole token goes, name included: "A/1 Chrome/2 B/3" with product version "Shop/4" becomes
  // "A/1 Shop/4 B/3". A token at the very end has no space after it, and substr(npos) would throw.
  return defaultUserAgent.substr(0, token) + global.productVersion +
         (end == std::string::npos ? std::string() : defaultUserAgent.substr(end));
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over the rest of the
    // group.
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    // Absent bytes count as zero bits and are marked by padding: "Ma" is the group 0x4D6100 and
    // gives "TWE=".
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

}  // namespace browser
