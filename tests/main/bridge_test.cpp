// The browser side of the page bridge that needs no browser: the origins
// whose pages get kiv, and the command line of a restart with full rights.
#include <gtest/gtest.h>

#include <map>

#include "browser/advertising.h"
#include "browser/page_origins.h"
#include "elevation_command.h"

namespace {

// A port is dropped where it is its scheme's default: 80 goes from http but stays on https, where
// the default is 443. The host is lower-cased and put in punycode, path, query and fragment fall
// away, and a URL without a host, such as about:blank, has the empty origin.
TEST(PageOrigins, OriginsAreSpelledAsThePageSpellsThem) {
  // The non-ASCII host is two adjoining literals because the c that follows is a hex digit and
  // would otherwise be read into the \xbc escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://ui.example:80/ui/", "http://ui.example"},
      {"http://UI.Example/ui/main.htm?x=1#top", "http://ui.example"},
      {"HTTPS://ui.example:443/", "https://ui.example"},
      {"https://ui.example:80/", "https://ui.example:80"},
      {"http://127.0.0.1:8012/ui/main.htm", "http://127.0.0.1:8012"},
      {"http://[::1]:8080/ui/", "http://[::1]:8080"},
      {"http://b\xc3\xbc" "cher.example/", "http://xn--bcher-kva.example"},
      {"quenlo-local://local/vistal.htm", "quenlo-local://local"},
      {"", ""},
      {"about:blank", ""},
  };
  for (const auto& [url, origin] : cases)
    EXPECT_EQ(browser::OriginOf(QUrl(QString::fromStdString(url))), origin) << url;
}

// The vectors are compared in order, the local origin first. An empty start page adds no origin,
// not an empty one.
TEST(PageOrigins, KivGoesToTheLocalPagesAndTheStartPagesOrigin) {
  EXPECT_EQ(browser::KivOrigins("http://ui.example:80/ui/"),
            (std::vector<std::string>{"quenlo-local://local", "http://ui.example"}));
  EXPECT_EQ(browser::KivOrigins(""), std::vector<std::string>{"quenlo-local://local"});
}

TEST(Advertising, OnlyTheHostsOwnAddressesAreFetched) {
  EXPECT_EQ(browser::AdvertisingOrigins("Ads.Example"),
            (std::vector<std::string>{"http://ads.example", "https://ads.example"}));
  EXPECT_EQ(browser::AdvertisingOrigins("127.0.0.1:8080"),
            (std::vector<std::string>{"http://127.0.0.1:8080", "https://127.0.0.1:8080"}));
  EXPECT_TRUE(browser::AdvertisingOrigins("").empty());
  const auto hosts = browser::AdvertisingOrigins("ads.example");
  // The u value is a whole percent-encoded URL whose origin must be one of hosts. Port 443 on
  // https passes because it is the default, while port 81 makes another origin. A refusal is an
  // empty URL, which prints as the empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http%3A%2F%2Fads.example%2Fbanner%3Fa%3D1%26b%3D2", "http://ads.example/banner?a=1&b=2"},
      {"https%3A%2F%2Fads.example%3A443%2F", "https://ads.example:443/"},
      {"http%3A%2F%2Fads.example.evil%2F", ""},
      {"http%3A%2F%2Fads.example%3A81%2F", ""},
      {"ftp%3A%2F%2Fads.example%2F", ""},
      {"file%3A%2F%2F%2Fetc%2Fpasswd", ""},
      {"", ""},
  };
  for (const auto& [query, target] : cases) {
    const QUrl request(QString::fromStdString("quenlo-local://ad/?u=" + query));
    EXPECT_EQ(browser::AdvertisingTarget(request, hosts).toString().toStdString(), target) << query;
  }
}

shell::ElevationContext context(bool fullRights, const std::string& pkexec) {
  // Static, so that the lambda below can use the map without capturing it and the map outlives the
  // returned context. WAYLAND_DISPLAY is present but empty, which the lookup tells apart from an
  // unlisted name, for which it gives nullopt.
  static const std::map<std::string, std::string> environment = {
      {"HOME", "/home/ann"}, {"DISPLAY", ":7"}, {"XAUTHORITY", "/home/ann/.Xauthority"}, {"WAYLAND_DISPLAY", ""}};
  shell::ElevationContext c;
  c.program = "/opt/quenlo/Kestrane.Vistal.Main";
  c.arguments = {"/NOSTARTSCAN"};
  c.machineRoot = "/home/ann/.wine";
  c.userName = "ann";
  c.haveFullRights = fullRights;
  c.pkexec = pkexec;
  c.environment = [](const char* name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  return c;
}

// pkexec starts a program with a minimal environment, so the values travel as assignments to env,
// ahead of the program and its own arguments. The empty WAYLAND_DISPLAY gets no assignment.
TEST(Elevation, ThroughPkexecTheNewInstanceKeepsTheUsersProfileAndRoot) {
  const auto command = shell::BuildElevatedCommand(context(false, "/usr/bin/pkexec"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "/usr/bin/pkexec");
  EXPECT_EQ(command->arguments,
            (std::vector<std::string>{"env", "WINEPREFIX=/home/ann/.wine", "USER=ann", "LOGNAME=ann",
                                      "QTWEBENGINE_DISABLE_SANDBOX=1", "HOME=/home/ann", "DISPLAY=:7",
                                      "XAUTHORITY=/home/ann/.Xauthority", "/opt/quenlo/Kestrane.Vistal.Main",
                                      "/NOSTARTSCAN"}));
}

// With full rights the empty pkexec path does not matter and the program is run directly. With
// neither there is no command at all.
TEST(Elevation, WithFullRightsAlreadyOrWithoutPkexec) {
  const auto direct = shell::BuildElevatedCommand(context(true, ""));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->program, "/opt/quenlo/Kestrane.Vistal.Main");
  EXPECT_EQ(direct->arguments, std::vector<std::string>{"/NOSTARTSCAN"});
  EXPECT_FALSE(shell::BuildElevatedCommand(context(false, "")));
}

}  // namespace
