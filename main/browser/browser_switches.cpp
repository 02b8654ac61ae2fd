/*
 * Turns the process arguments into settings records. CommandLine first reduces the arguments to a
 * map of names and values; the Build functions then only look names up in it, so they can run in
 * any order and none changes it. On and off settings depend on a switch being present, while
 * worded ones go through small tables that turn a word into a number. Unknown switches stay in the
 * map and have no effect on the records.
 */
#include "browser/browser_switches.h"

#include <utility>

#include "page/word_tables.h"
#include "platform/text.h"

namespace browser {
namespace {

// Indexed by BrowserFlag, so the order must match the enum exactly: entry 0 is DragDropDisabled. A
// new flag needs its name at the same position in both. One name too few still compiles and leaves
// an empty name at the end.
constexpr std::array<std::string_view, kBrowserFlagCount> kFlagSwitches{
    "drag-drop-disabled",
    "load-drops-disabled",
    "history-disabled",
    "remote-fonts-disabled",
    "encoding-detector-enabled",
    "javascript-disabled",
    "javascript-open-windows-disallowed",
    "javascript-close-windows-disallowed",
    "javascript-access-clipboard-disallowed",
    "dom-paste-disabled",
    "caret-browsing-enabled",
    "java-disabled",
    "plugins-disabled",
    "universal-access-from-file-urls-allowed",
    "file-access-from-file-urls-allowed",
    "web-security-disabled",
    "xss-auditor-enabled",
    "image-load-disabled",
    "shrink-standalone-images-to-fit",
    "site-specific-quirks-disabled",
    "text-area-resize-disabled",
    "page-cache-disabled",
    "tab-to-links-disabled",
    "hyperlink-auditing-disabled",
    "user-style-sheet-enabled",
    "author-and-user-styles-disabled",
    "local-storage-disabled",
    "databases-disabled",
    "application-cache-disabled",
    "webgl-disabled",
    "accelerated-compositing-enabled",
    "threaded-compositing-enabled",
    "accelerated-layers-disabled",
    "accelerated-video-disabled",
    "accelerated-2d-canvas-disabled",
    "accelerated-painting-disabled",
    "accelerated-filters-disabled",
    "accelerated-plugins-disabled",
    "developer-tools-disabled",
    "fullscreen-enabled",
};

// The numbers are those of LogSeverity, which is not contiguous: "disable" is 99.
constexpr std::array<std::pair<std::string_view, int32_t>, 6> kSeverities{{
    {"verbose", LogSeverityVerbose},
    {"info", LogSeverityInfo},
    {"warning", LogSeverityWarning},
    {"error", LogSeverityError},
    {"error-report", LogSeverityErrorReport},
    {"disable", LogSeverityDisable},
}};

constexpr std::array<std::pair<std::string_view, int32_t>, 4> kGraphics{{
    {"angle", 0},
    {"angle-command-buffer", 1},
    {"desktop", 2},
    {"desktop-command-buffer", 3},
}};

// Words are compared exactly, so "Error" does not match "error". An absent switch arrives as an
// empty word, which matches no key and gives nullopt like an unknown one; the caller picks the
// default.
template <size_t N>
std::optional<int32_t> wordValue(const std::array<std::pair<std::string_view, int32_t>, N>& table,
                                 const std::string& word) {
  for (const auto& [key, value] : table)
    if (key == word) return value;
  return std::nullopt;
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // Needs "--" and at least one more character, which drops "/HIDEWINDOW", "-x" and a bare "--".
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) continue;
    const size_t equals = argument.find('=');
    // Splits at the first "=" only, so a value may contain more of them: in "--proxy-config=a=b"
    // it stands at 14, the name is the 12 characters from 2, and the value is "a=b".
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    // "--=x" has nothing before the "=" and is skipped.
    if (name.empty()) continue;
    // A repeated switch overwrites the earlier one, so the last wins; a later "--locale" without
    // "=" clears an earlier value.
    switches_[name] = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
  }
}

bool CommandLine::HasSwitch(std::string_view name) const { return switches_.find(name) != switches_.end(); }

std::string CommandLine::GetSwitchValue(std::string_view name) const {
  // The map's transparent comparison lets find take a string_view without building a string.
  const auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

// The index is unchecked, so the flag must be below BrowserFlag::Count.
std::string_view BrowserFlagSwitch(BrowserFlag flag) { return kFlagSwitches[static_cast<size_t>(flag)]; }

std::wstring CacheFolder(const std::wstring& appDataFolder) { return appDataFolder + L"\\Kestrane\\Quenlo\\cache"; }

GlobalSettings BuildGlobalSettings(const CommandLine& commandLine, const std::wstring& appDataFolder) {
  GlobalSettings s;
  s.multiThreadedMessageLoop = commandLine.HasSwitch("multi-threaded-message-loop");
  s.userAgent = commandLine.GetSwitchValue("user-agent");
  s.productVersion = commandLine.GetSwitchValue("product-version");
  s.locale = commandLine.GetSwitchValue("locale");
  s.logFile = commandLine.GetSwitchValue("log-file");
  // A missing or unknown word falls back to LogSeverityError.
  s.logSeverity = wordValue(kSeverities, commandLine.GetSwitchValue("log-severity")).value_or(LogSeverityError);
  // Stays nullopt without a known word, since 0 already means "angle".
  s.graphicsImplementation = wordValue(kGraphics, commandLine.GetSwitchValue("graphics-implementation"));
  s.localStorageQuota = page::LeadingInteger(commandLine.GetSwitchValue("local-storage-quota"));
  s.sessionStorageQuota = page::LeadingInteger(commandLine.GetSwitchValue("session-storage-quota"));
  s.javascriptFlags = commandLine.GetSwitchValue("javascript-flags");
  s.packFilePath = commandLine.GetSwitchValue("pack-file-path");
  s.localesDirPath = commandLine.GetSwitchValue("locales-dir-path");
  s.packLoadingDisabled = commandLine.HasSwitch("pack-loading-disabled");
  // "cache-path" is read and always replaced: the cache never moves.
  s.cachePath = plat::toUtf8(CacheFolder(appDataFolder));
  return s;
}

std::optional<ProxySettings> BuildProxySettings(const CommandLine& commandLine) {
  if (!commandLine.HasSwitch("proxy-type")) return std::nullopt;
  const std::string type = commandLine.GetSwitchValue("proxy-type");
  if (type == "direct") return ProxySettings{ProxySettings::Direct, {}};
  // Any other type, an empty one included, counts as no proxy setting at all, which differs from
  // an explicit "direct".
  if (type != "named" && type != "pac") return std::nullopt;
  std::string config = commandLine.GetSwitchValue("proxy-config");
  // "named" and "pac" mean nothing without their text, so a missing or empty "proxy-config" drops
  // the whole setting.
  if (config.empty()) return std::nullopt;
  return ProxySettings{type == "named" ? ProxySettings::Named : ProxySettings::Pac, std::move(config)};
}

BrowserSettings BuildBrowserSettings(const CommandLine& commandLine) {
  BrowserSettings s;
  // Only presence counts: "--webgl-disabled=false" still sets the flag.
  for (size_t i = 0; i < kBrowserFlagCount; ++i) s.flags[i] = commandLine.HasSwitch(kFlagSwitches[i]);
  s.defaultEncoding = commandLine.GetSwitchValue("default-encoding");
  s.userStyleSheetLocation = commandLine.GetSwitchValue("user-style-sheet-location");
  return s;
}

}  // namespace browser
