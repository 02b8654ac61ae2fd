/*
 * Checks how a command line becomes the settings of the embedded browser, and how those become
 * Chromium switches. A CommandLine is read into global, proxy and per-browser settings, and
 * BuildChromiumSetup merges the three, with an optional log file, into a list of flags and a list
 * of environment variables. The remaining tests cover the user agent, the Base64 text that carries
 * a proxy script, and the table that maps fixed page URLs to built-in resources. The tests pass
 * plain values and compare results without starting a browser, and they share no state that
 * changes, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "browser/browser_switches.h"
#include "browser/chromium_flags.h"
#include "browser/local_resources.h"

namespace browser {
namespace {

// The cache path is expected beneath this folder, so a change here must also be made in the two
// literal cache paths below.
const std::wstring kAppData = L"C:\\users\\me\\AppData\\Roaming";

// Compares whole list elements, so a flag that takes a value must be given with it: "--lang" does
// not match "--lang=de".
bool hasFlag(const ChromiumSetup& setup, const std::string& flag) {
  return std::find(setup.flags.begin(), setup.flags.end(), flag) != setup.flags.end();
}

// A name is case-sensitive and ends at the first equals sign, so the value of log-file keeps its
// own: C:\a=b.log. The bare "--" and the nameless "--=v" are in the line to show that they do not
// disturb the switches after them.
TEST(BrowserSwitches, OnlyDoubleDashSwitchesCount) {
  const CommandLine line({"/prog", "/HIDEWINDOW", "--locale=de", "--javascript-disabled", "-x", "--", "--=v",
                          "--log-file=C:\\a=b.log", "--locale=fr"});
  EXPECT_TRUE(line.HasSwitch("javascript-disabled"));
  // A switch without a value reads as the empty string, so HasSwitch is what tells that it was
  // given.
  EXPECT_EQ(line.GetSwitchValue("javascript-disabled"), "");
  EXPECT_EQ(line.GetSwitchValue("locale"), "fr");  // the last one holds
  EXPECT_EQ(line.GetSwitchValue("log-file"), "C:\\a=b.log");
  EXPECT_FALSE(line.HasSwitch("HIDEWINDOW"));
  EXPECT_FALSE(line.HasSwitch("x"));
  EXPECT_FALSE(line.HasSwitch("Javascript-disabled"));
}

// The program name alone must give a complete set of settings: errors are logged, the quotas are
// 0, there is no proxy choice and no browser flag is set.
TEST(BrowserSwitches, WithoutSwitchesEverythingHasItsDefault) {
  const CommandLine line({"/prog"});
  const GlobalSettings global = BuildGlobalSettings(line, kAppData);
  EXPECT_FALSE(global.multiThreadedMessageLoop);
  EXPECT_EQ(global.logSeverity, LogSeverityError);
  EXPECT_EQ(global.localStorageQuota, 0);
  EXPECT_EQ(global.sessionStorageQuota, 0);
  EXPECT_FALSE(global.graphicsImplementation);
  EXPECT_EQ(global.cachePath, "C:\\users\\me\\AppData\\Roaming\\Kestrane\\Quenlo\\cache");
  EXPECT_FALSE(BuildProxySettings(line));
  const BrowserSettings settings = BuildBrowserSettings(line);
  for (size_t i = 0; i < kBrowserFlagCount; ++i) EXPECT_FALSE(settings.flags[i]) << BrowserFlagSwitch(BrowserFlag(i));
}

// The cache-path switch is given but has no effect: the path still comes from the application data
// folder. A quota is read as far as its number goes, so 12abc gives 12, and -3 keeps its sign. The
// value of javascript-flags may itself begin with dashes.
TEST(BrowserSwitches, GlobalSettingsFromTheirSwitches) {
  const CommandLine line({"/prog", "--multi-threaded-message-loop", "--cache-path=D:\\elsewhere", "--user-agent=UA/1",
                          "--locale=de", "--log-severity=warning", "--graphics-implementation=desktop",
                          "--local-storage-quota=12abc", "--session-storage-quota=-3", "--javascript-flags=--harmony",
                          "--pack-loading-disabled"});
  const GlobalSettings global = BuildGlobalSettings(line, kAppData);
  EXPECT_TRUE(global.multiThreadedMessageLoop);
  EXPECT_EQ(global.cachePath, "C:\\users\\me\\AppData\\Roaming\\Kestrane\\Quenlo\\cache");
  EXPECT_EQ(global.userAgent, "UA/1");
  EXPECT_EQ(global.locale, "de");
  EXPECT_EQ(global.logSeverity, LogSeverityWarning);
  EXPECT_EQ(global.graphicsImplementation, 2);
  EXPECT_EQ(global.localStorageQuota, 12);
  EXPECT_EQ(global.sessionStorageQuota, -3);
  EXPECT_EQ(global.javascriptFlags, "--harmony");
  EXPECT_TRUE(global.packLoadingDisabled);
}

// An empty or unknown word falls back to error, 2, the same value as when the switch is absent.
// The numbers are written out rather than named, so renumbering the enum makes this test fail.
TEST(BrowserSwitches, LogSeverityWords) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"verbose", -1}, {"info", 0}, {"warning", 1}, {"error", 2}, {"error-report", 3}, {"disable", 99},
      {"ERROR", 2},    {"", 2},     {"loud", 2}};
  for (const auto& [word, severity] : cases)
    EXPECT_EQ(BuildGlobalSettings(CommandLine({"/p", "--log-severity=" + word}), kAppData).logSeverity, severity)
        << word;
}

// The named and pac types need a non-empty config and without one give no proxy settings, while
// direct drops any config it is given. The type word must be lower case, and a config without a
// type chooses nothing.
TEST(BrowserSwitches, ProxyChoices) {
  struct Case {
    std::vector<std::string> switches;
    std::optional<ProxySettings::Type> type;
    std::string config;
  };
  const std::vector<Case> cases = {
      {{"--proxy-type=direct"}, ProxySettings::Direct, ""},
      {{"--proxy-type=direct", "--proxy-config=ignored"}, ProxySettings::Direct, ""},
      {{"--proxy-type=named", "--proxy-config=127.0.0.1:3128"}, ProxySettings::Named, "127.0.0.1:3128"},
      {{"--proxy-type=named"}, std::nullopt, ""},
      {{"--proxy-type=named", "--proxy-config="}, std::nullopt, ""},
      {{"--proxy-type=pac", "--proxy-config=function F(){}"}, ProxySettings::Pac, "function F(){}"},
      {{"--proxy-type=PAC", "--proxy-config=x"}, std::nullopt, ""},
      {{"--proxy-config=127.0.0.1:3128"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The first argument stands for the program name, so the switches of the case are added after
    // it.
    std::vector<std::string> arguments{"/p"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const auto proxy = BuildProxySettings(CommandLine(arguments));
    // Must be an ASSERT: it ends the test on a mismatch, so c.type is known to hold a value where
    // it is dereferenced below.
    ASSERT_EQ(proxy.has_value(), c.type.has_value()) << c.switches[0];
    if (proxy) {
      EXPECT_EQ(proxy->type, *c.type);
      EXPECT_EQ(proxy->config, c.config);
    }
  }
}

// Gives one switch at a time and looks at the whole flag array, so the test fails if a switch sets
// no flag, the wrong flag or a second one. With i at 3, flags[3] must be true and the others
// false.
TEST(BrowserSwitches, EachBrowserFlagHasItsSwitch) {
  for (size_t i = 0; i < kBrowserFlagCount; ++i) {
    const auto flag = static_cast<BrowserFlag>(i);
    const BrowserSettings settings =
        BuildBrowserSettings(CommandLine({"/p", "--" + std::string(BrowserFlagSwitch(flag))}));
    for (size_t k = 0; k < kBrowserFlagCount; ++k) EXPECT_EQ(settings.flags[k], k == i) << BrowserFlagSwitch(flag);
  }
  const BrowserSettings texts = BuildBrowserSettings(
      CommandLine({"/p", "--default-encoding=ISO-8859-1", "--user-style-sheet-location=http://127.0.0.1/s.css"}));
  EXPECT_EQ(texts.defaultEncoding, "ISO-8859-1");
  EXPECT_EQ(texts.userStyleSheetLocation, "http://127.0.0.1/s.css");
}

// Built from defaults alone, so these flags depend on no setting. They keep Chromium from slowing
// the timers and renderer of a page that is hidden or covered. The bypass list is there even
// without a proxy, whereas no-proxy-server must be absent: no choice is not the same as a direct
// connection.
TEST(ChromiumFlags, AlwaysKeepTheHiddenPageAwake) {
  const ChromiumSetup setup = BuildChromiumSetup({}, std::nullopt, {}, std::nullopt);
  EXPECT_TRUE(hasFlag(setup, "--disable-background-timer-throttling"));
  EXPECT_TRUE(hasFlag(setup, "--disable-renderer-backgrounding"));
  EXPECT_TRUE(hasFlag(setup, "--disable-backgrounding-occluded-windows"));
  EXPECT_TRUE(hasFlag(setup, "--proxy-bypass-list=local"));
  EXPECT_FALSE(hasFlag(setup, "--no-proxy-server"));
  EXPECT_TRUE(setup.environment.empty());
}

TEST(ChromiumFlags, ProxiesBecomeSwitches) {
  EXPECT_TRUE(hasFlag(BuildChromiumSetup({}, ProxySettings{ProxySettings::Direct, ""}, {}, std::nullopt),
                      "--no-proxy-server"));
  EXPECT_TRUE(hasFlag(BuildChromiumSetup({}, ProxySettings{ProxySettings::Named, "127.0.0.1:3128"}, {}, std::nullopt),
                      "--proxy-server=127.0.0.1:3128"));
  // The switch takes a URL, so the script itself is carried in a base64 data URL, which also keeps
  // its spaces and quotes out of the flag.
  const std::string script = "function FindProxyForURL(u, h) { return \"DIRECT\"; }";
  EXPECT_TRUE(hasFlag(BuildChromiumSetup({}, ProxySettings{ProxySettings::Pac, script}, {}, std::nullopt),
                      "--proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64," + Base64(script)));
}

// Verbose logging needs two flags, log level 0 and v=1. The pack and locale folders become
// environment variables instead of flags, and that list is compared in order.
TEST(ChromiumFlags, GlobalSettingsBecomeSwitchesAndEnvironment) {
  GlobalSettings global;
  global.locale = "de";
  global.javascriptFlags = "--expose-gc";
  global.packFilePath = "/opt/packs";
  global.localesDirPath = "/opt/locales";
  global.logSeverity = LogSeverityVerbose;
  BrowserSettings settings;
  settings.flags[static_cast<size_t>(BrowserFlag::WebSecurityDisabled)] = true;
  const ChromiumSetup setup = BuildChromiumSetup(global, std::nullopt, settings, std::string("/root/c/chrome.log"));
  for (const char* flag : {"--lang=de", "--js-flags=--expose-gc", "--enable-logging", "--log-file=/root/c/chrome.log",
                           "--log-level=0", "--v=1", "--disable-web-security"})
    EXPECT_TRUE(hasFlag(setup, flag)) << flag;
  EXPECT_EQ(setup.environment, (std::vector<std::pair<std::string, std::string>>{
                                   {"QTWEBENGINE_RESOURCES_PATH", "/opt/packs"},
                                   {"QTWEBENGINE_LOCALES_PATH", "/opt/locales"}}));

  // The same settings are reused with another severity. Logging needs both a severity other than
  // disable and a log file: here the file is given but the severity turns logging off, and in the
  // last check the severity would log but there is no file.
  global.logSeverity = LogSeverityDisable;
  EXPECT_FALSE(hasFlag(BuildChromiumSetup(global, std::nullopt, {}, std::string("/x.log")), "--enable-logging"));
  global.logSeverity = LogSeverityErrorReport;
  EXPECT_TRUE(hasFlag(BuildChromiumSetup(global, std::nullopt, {}, std::string("/x.log")), "--log-level=3"));
  EXPECT_FALSE(hasFlag(BuildChromiumSetup(global, std::nullopt, {}, std::nullopt), "--enable-logging"));
}

TEST(ChromiumFlags, UserAgent) {
  const std::string standard =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 "
      "Chrome/102.0.5005.177 Safari/537.36";
  GlobalSettings global;
  global.productVersion = "quenlo/2.0.0.0";
  EXPECT_EQ(UserAgent(global, standard),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 "
            "quenlo/2.0.0.0 Safari/537.36");
  EXPECT_EQ(UserAgent(global, "Other/1 Chrome/9"), "Other/1 quenlo/2.0.0.0");
  EXPECT_EQ(UserAgent(global, "No token"), "No token");
  // A user agent of its own wins over both the product version and the standard text.
  global.userAgent = "Mine/1";
  EXPECT_EQ(UserAgent(global, standard), "Mine/1");
}

// The inputs cover both lengths of padding and none. The last one has bytes above 0x7f, which must
// be taken as unsigned: ff fe splits into the six-bit groups 63, 63 and 56, giving "//4" and one
// padding sign.
TEST(ChromiumFlags, Base64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text);
}

// The match is on the whole URL and is case-sensitive, so a query, a fragment, another spelling or
// a longer host name is not local. Both http and https lead to the same mapped URL, and a URL that
// is already mapped is not mapped again.
TEST(LocalResources, OnlyTheTablesExactUrlsAreLocal) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://local/vistal.htm", "quenlo-local://local/vistal.htm"},
      {"https://local/vistal.htm", "quenlo-local://local/vistal.htm"},
      {"http://local/images/VistalCaption.png", "quenlo-local://local/images/VistalCaption.png"},
      {"https://local/images/VistalCaption.png", "quenlo-local://local/images/VistalCaption.png"},
      {"http://local/vistal.htm?x", std::nullopt},
      {"http://local/vistal.htm#top", std::nullopt},
      {"http://local/Vistal.htm", std::nullopt},
      {"http://local/other.htm", std::nullopt},
      {"http://local.example/vistal.htm", std::nullopt},
      {"ftp://local/vistal.htm", std::nullopt},
      {"quenlo-local://local/vistal.htm", std::nullopt},
  };
  for (const auto& [url, mapped] : cases) EXPECT_EQ(MappedLocalUrl(url), mapped) << url;
}

// The lookup takes the mapped form that MappedLocalUrl returns, not the http form, and gives null
// for anything outside the table. IsPlaceholderUrl follows the same rule: the http spelling of the
// page is not a placeholder.
TEST(LocalResources, MappedUrlsFindTheirResources) {
  const LocalResource* page = FindMappedResource("quenlo-local://local/vistal.htm");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->id, 1066);
  EXPECT_EQ(page->mimeType, "text/html");
  const LocalResource* image = FindMappedResource("quenlo-local://local/images/VistalCaption.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->id, 1062);
  EXPECT_EQ(image->mimeType, "image/png");
  EXPECT_EQ(FindMappedResource("quenlo-local://local/vistal.htm?x"), nullptr);
  EXPECT_EQ(FindMappedResource("quenlo-local://kiv/vistal.htm"), nullptr);
  EXPECT_TRUE(IsPlaceholderUrl("quenlo-local://local/vistal.htm"));
  EXPECT_FALSE(IsPlaceholderUrl("http://local/vistal.htm"));
  EXPECT_FALSE(IsPlaceholderUrl("quenlo-local://local/vistal.htm?x"));
}

}  // namespace
}  // namespace browser
