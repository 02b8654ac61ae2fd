// The browser switches of the process command line, read into two records:
// the global settings (fixed before the browser starts) and the settings of
// the main browser. The records keep every switch as the command line gave
// it; which of them the Chromium inside Qt WebEngine can honour, and how, is
// decided by chromium_flags.h and by the page setup (client_handler.cpp).
//
// Switch syntax: "--name" or "--name=value", names compared exactly. Any
// other argument ("/HIDEWINDOW", a lone "-x") is not a browser switch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

class CommandLine {
 public:
  explicit CommandLine(const std::vector<std::string>& arguments);
  bool HasSwitch(std::string_view name) const;
  // The value; empty when absent or given without "=".
  std::string GetSwitchValue(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> switches_;
};

enum LogSeverity : int32_t {
  LogSeverityVerbose = -1,
  LogSeverityInfo = 0,
  LogSeverityWarning = 1,
  LogSeverityError = 2,
  LogSeverityErrorReport = 3,
  LogSeverityDisable = 99,
};

// The browser library's global settings, field by field.
struct GlobalSettings {
  bool multiThreadedMessageLoop = false;
  std::string cachePath;  // always the program's cache folder
  std::string userAgent;
  std::string productVersion;
  std::string locale;
  std::string logFile;
  int32_t logSeverity = LogSeverityError;
  std::optional<int32_t> graphicsImplementation;  // nullopt: the library's default
  int32_t localStorageQuota = 0;
  int32_t sessionStorageQuota = 0;
  std::string javascriptFlags;
  std::string packFilePath;
  std::string localesDirPath;
  bool packLoadingDisabled = false;
};

// The proxy the command line names ("proxy-type", "proxy-config").
struct ProxySettings {
  enum Type : int32_t { Direct = 0, Named = 1, Pac = 2 };
  Type type = Direct;
  std::string config;
};

// The main browser's settings: one flag per switch, in the switches' order,
// and the two text switches.
enum class BrowserFlag : size_t {
  DragDropDisabled,
  LoadDropsDisabled,
  HistoryDisabled,
  RemoteFontsDisabled,
  EncodingDetectorEnabled,
  JavascriptDisabled,
  JavascriptOpenWindowsDisallowed,
  JavascriptCloseWindowsDisallowed,
  JavascriptAccessClipboardDisallowed,
  DomPasteDisabled,
  CaretBrowsingEnabled,
  JavaDisabled,
  PluginsDisabled,
  UniversalAccessFromFileUrlsAllowed,
  FileAccessFromFileUrlsAllowed,
  WebSecurityDisabled,
  XssAuditorEnabled,
  ImageLoadDisabled,
  ShrinkStandaloneImagesToFit,
  SiteSpecificQuirksDisabled,
  TextAreaResizeDisabled,
  PageCacheDisabled,
  TabToLinksDisabled,
  HyperlinkAuditingDisabled,
  UserStyleSheetEnabled,
  AuthorAndUserStylesDisabled,
  LocalStorageDisabled,
  DatabasesDisabled,
  ApplicationCacheDisabled,
  WebglDisabled,
  AcceleratedCompositingEnabled,
  ThreadedCompositingEnabled,
  AcceleratedLayersDisabled,
  AcceleratedVideoDisabled,
  Accelerated2dCanvasDisabled,
  AcceleratedPaintingDisabled,
  AcceleratedFiltersDisabled,
  AcceleratedPluginsDisabled,
  DeveloperToolsDisabled,
  FullscreenEnabled,
  Count,
};
inline constexpr size_t kBrowserFlagCount = static_cast<size_t>(BrowserFlag::Count);

// The switch name of a flag ("drag-drop-disabled").
std::string_view BrowserFlagSwitch(BrowserFlag flag);

struct BrowserSettings {
  std::array<bool, kBrowserFlagCount> flags{};
  std::string defaultEncoding;
  std::string userStyleSheetLocation;

  bool Has(BrowserFlag flag) const { return flags[static_cast<size_t>(flag)]; }
};

// Reads the global settings and the proxy. `appDataFolder` is the user's
// roaming application-data folder (a Windows path); the cache folder lies
// under it whatever "cache-path" says.
GlobalSettings BuildGlobalSettings(const CommandLine& commandLine, const std::wstring& appDataFolder);
std::optional<ProxySettings> BuildProxySettings(const CommandLine& commandLine);
BrowserSettings BuildBrowserSettings(const CommandLine& commandLine);

// The cache folder under the application-data folder.
std::wstring CacheFolder(const std::wstring& appDataFolder);

}  // namespace browser
