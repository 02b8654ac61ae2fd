/*
 * Fetches files from the server's download part with a plain HTTP client and checks the status,
 * headers and bytes that arrive. A test first registers files or redirects under a name, then sets
 * demands such as a drop, a false length or a speed limit, and only then requests /downloads/ plus
 * that name. The server also logs the requests, through which the headers the client sent are
 * checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "standin.h"

namespace {

// The term i / 251 breaks the period of 256 that i * 7 alone would have: byte 0 is 0, while byte
// 256 is (1792 + 1) & 0xFF = 1. A range served from a wrong offset thus shows up as different
// content.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

standin::DownloadFile fileOf(std::string body, std::string dispositionName = "", bool ignoreRange = false) {
  standin::DownloadFile file;
  file.body = std::move(body);
  file.dispositionName = std::move(dispositionName);
  file.ignoreRange = ignoreRange;
  return file;
}

class DownloadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server.Start(), 0);
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    // Each request gets a connection of its own, so one the server cuts off cannot disturb the
    // next.
    client->set_keep_alive(false);
  }
  standin::DownloadServer& downloads() { return server.downloads(); }

  standin::Server server;
  std::unique_ptr<httplib::Client> client;
  const std::string body = pattern(100000);
};

}  // namespace

TEST_F(DownloadServerTest, ServesWholeFilesAndRanges) {
  downloads().AddFile("setup.exe", fileOf(body));
  downloads().AddFile("plain.exe", fileOf(body, "", true));
  const struct {
    const char* file;
    const char* range;
    int status;
    std::string expected;
    const char* contentRange;
  } cases[] = {
      {"setup.exe", "", 200, body, ""},
      {"setup.exe", "bytes=1000-", 206, body.substr(1000), "bytes 1000-99999/100000"},
      {"setup.exe", "bytes=10-19", 206, body.substr(10, 10), "bytes 10-19/100000"},
      {"setup.exe", "bytes=100000-", 416, "", "bytes */100000"},
      {"plain.exe", "bytes=1000-", 200, body, ""},
      {"missing.exe", "", 404, "not here", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.range);
    httplib::Headers headers;
    // An empty range in the table means that no Range header is sent.
    if (*c.range) headers.emplace("Range", c.range);
    auto res = client->Get((std::string("/downloads/") + c.file).c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.expected);
    // An absent header reads as an empty string, so the empty entries demand that there is no
    // Content-Range.
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
  }
}

TEST_F(DownloadServerTest, RedirectsWithACookieAndNamesByDisposition) {
  downloads().AddRedirect("go", "/downloads/real.bin", "token=abc");
  downloads().AddFile("real.bin", fileOf("data", "Real Setup.exe"));
  // The client does not follow redirects unless told to, which leaves the 302 itself visible.
  auto moved = client->Get("/downloads/go");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/downloads/real.bin");
  EXPECT_EQ(moved->get_header_value("Set-Cookie"), "token=abc; Path=/");

  auto real = client->Get("/downloads/real.bin", {{"Cookie", "token=abc"}, {"User-Agent", "Harlo"}});
  ASSERT_TRUE(real);
  EXPECT_EQ(real->get_header_value("Content-Disposition"), "attachment; filename=\"Real Setup.exe\"");
  const auto requests = downloads().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].name, "real.bin");
  EXPECT_EQ(requests[1].cookie, "token=abc");
  EXPECT_EQ(requests[1].userAgent, "Harlo");
}

TEST_F(DownloadServerTest, DropsAndMisstatesLengthsOnDemand) {
  downloads().AddFile("setup.exe", fileOf(body));
  downloads().DropAfter("setup.exe", 5000);
  std::string received;
  // The receiver keeps the bytes that arrive, since a failed request returns no response to read
  // them from.
  auto dropped = client->Get("/downloads/setup.exe", [&](const char* data, size_t n) {
    received.append(data, n);
    return true;
  });
  // The cut may show as a failed request or as a short answer; only a complete 200 is wrong.
  EXPECT_FALSE(dropped && dropped->status == 200 && received.size() == body.size());
  EXPECT_EQ(received, body.substr(0, 5000));

  downloads().DeclareLength("setup.exe", 1000);
  auto shorter = client->Get("/downloads/setup.exe");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->body, body.substr(0, 1000));

  // The demands were used up: the next answer is whole.
  auto whole = client->Get("/downloads/setup.exe");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, body);
}

TEST_F(DownloadServerTest, HoldsTheSpeedCap) {
  downloads().AddFile("setup.exe", fileOf(body));
  downloads().SetSpeedLimit(200000);  // the 100,000 bytes take half a second
  const auto start = std::chrono::steady_clock::now();
  auto res = client->Get("/downloads/setup.exe");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, body);
  // The limit gives 100000 / 200000 = 0.5 s, and 100 ms of slack is left for uneven pacing. There
  // is no upper bound, as a busy machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}
