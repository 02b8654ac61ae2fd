// What the main frame shows for a failed load: the placeholder only for a
// start page that cannot be reached; the error pages with their texts, the
// failed address as text and never as markup.
#include "browser/load_errors.h"

#include <gtest/gtest.h>

namespace browser {
namespace {

TEST(LoadErrors, OnlyANetworkFailureMeansTheStartPageCannotBeReached) {
  const struct {
    LoadErrorKind kind;
    int code;
    bool unreachable;
  } cases[] = {
      {LoadErrorKind::NetworkError, -102, true},   // connection refused
      {LoadErrorKind::NetworkError, -324, true},   // empty answer (connection dropped)
      {LoadErrorKind::NetworkError, -105, true},   // name not resolved
      {LoadErrorKind::NetworkError, 0, true},      // no address at all
      {LoadErrorKind::NetworkError, kCacheMissError, false},
      {LoadErrorKind::HttpStatus, 404, false},
      {LoadErrorKind::HttpStatus, 500, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUnreachableStartPage(c.kind, c.code), c.unreachable) << static_cast<int>(c.kind) << " " << c.code;
}

TEST(LoadErrors, ErrorPageTexts) {
  EXPECT_EQ(LoadErrorPage(kCacheMissError, "http://a/form"),
            "<html><head><title>Expired Form Data</title></head><body><h1>Expired Form Data</h1><h2>Your form "
            "request has expired. Click reload to re-submit the form data.</h2></body></html>");
  EXPECT_EQ(LoadErrorPage(404, "http://127.0.0.1:8080/ui/"),
            "<html><head><title>Load Failed</title></head><body><h1>Load Failed</h1><h2>Load of URL "
            "http://127.0.0.1:8080/ui/ failed with error code 404.</h2></body></html>");
  EXPECT_NE(LoadErrorPage(-102, "http://x/").find("failed with error code -102."), std::string::npos);
}

TEST(LoadErrors, TheFailedAddressIsShownAsTextNeverAsMarkup) {
  const std::string page = LoadErrorPage(-2, "http://x/\"><script>alert('a&b')</script>");
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("http://x/&quot;&gt;&lt;script&gt;alert(&#39;a&amp;b&#39;)&lt;/script&gt;"), std::string::npos)
      << page;
}

}  // namespace
}  // namespace browser
