// The page bridge's argument parsing: a request path and query (the input
// split at its first newline) give a call or nothing, and a call written
// back as the page writes it reads as the same call; an id list gives one
// number per piece, which read back as the same list.
#include <cctype>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "page/kiv_bridge.h"
#include "page/word_tables.h"

namespace {

// Every byte but the unreserved ones as %XX, as encodeURIComponent does.
std::string Encoded(const std::string& text) {
  std::string out;
  char buf[4];
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string QueryOf(const page::KivCall& call) {
  std::string query = "argc=" + std::to_string(call.args.size());
  for (size_t i = 0; i < call.args.size(); ++i) {
    const std::string n = std::to_string(i);
    const page::KivArgument& arg = call.args[i];
    query += "&s" + n + "=" + Encoded(arg.text) + "&i" + n + "=" + std::to_string(arg.number) + "&b" + n + "=" +
             (arg.flag ? "1" : "0");
  }
  return query;
}

bool Same(const page::KivCall& a, const page::KivCall& b) {
  if (a.name != b.name || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i) {
    if (a.args[i].text != b.args[i].text || a.args[i].number != b.args[i].number || a.args[i].flag != b.args[i].flag)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzing::Text(data, size);
  const size_t split = input.find('\n');
  const std::string_view path = input.substr(0, split);
  const std::string_view query = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (const auto call = page::ParseKivRequest(path, query)) {
    fuzzing::Check(call->name == path.substr(1), "a call is named by its path");
    const auto again = page::ParseKivRequest(path, QueryOf(*call));
    fuzzing::Check(again && Same(*again, *call), "a call written back reads as the same call");
  }

  const std::vector<int32_t> ids = page::ParseIdList(input);
  size_t pieces = 0;
  for (size_t at = 0; at < input.size();) {
    const size_t end = std::min(input.find(',', at), input.size());
    if (end > at) ++pieces;
    at = end + 1;
  }
  fuzzing::Check(ids.size() == pieces, "one id per piece");
  std::string joined;
  for (const int32_t id : ids) joined += (joined.empty() ? "" : ",") + std::to_string(id);
  fuzzing::Check(page::ParseIdList(joined) == ids, "ids read back as the same list");
  return 0;
}
