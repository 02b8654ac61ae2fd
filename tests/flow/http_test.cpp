#include <gtest/gtest.h>

#include <curl/curl.h>

#include "catalogue/http.h"

// The tests run with QUENLO_LOOPBACK_ONLY=1: a request to any other host must
// fail on loopback, without looking its name up.
TEST(Http, OnlyLoopbackIsReachedInLoopbackOnlyMode) {
  ASSERT_STREQ(std::getenv("QUENLO_LOOPBACK_ONLY"), "1");
  HttpAnswer answer;
  HttpLimits limits;
  limits.connectTimeout = std::chrono::seconds(2);
  limits.totalTimeout = std::chrono::seconds(5);
  for (const char* url : {"http://ca.kestrane.example/x", "https://203.0.113.7/x"}) {
    const int code = HttpRequest(url, std::nullopt, {}, limits, answer);
    EXPECT_EQ(code, CURLE_COULDNT_CONNECT) << url;  // the closed proxy port, not a name lookup
  }
}

TEST(Http, OnlyHttpAndHttpsAreAccepted) {
  HttpAnswer answer;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
    EXPECT_EQ(HttpRequest(url, std::nullopt, {}, HttpLimits{}, answer), CURLE_UNSUPPORTED_PROTOCOL) << url;
}
