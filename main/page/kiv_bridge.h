// The page's half of the page protocol: the nine functions of the `kiv`
// object. The script injected into the page (KivScriptSource) turns each call
// into a synchronous request to the program's scheme,
//   quenlo-local://kiv/<name>?argc=N&s0=..&i0=..&b0=..&s1=..
// carrying every argument in the three forms the page's script engine gives
// it: its text (String(x), UTF-8, percent-encoded), its whole number (x|0)
// and its truth (!!x). ParseKivRequest reads that request back and
// ExecuteKiv runs it by each function's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/page_commands.h"

namespace page {

// The program's own scheme: the host "local" serves local pages, the host
// "kiv" answers the calls.
inline constexpr std::string_view kProgramScheme = "quenlo-local";
inline constexpr std::string_view kKivHost = "kiv";

struct KivArgument {
  std::string text;
  int32_t number = 0;
  bool flag = false;
};

struct KivCall {
  std::string name;
  std::vector<KivArgument> args;
};

struct KivAnswer {
  bool handled = false;       // false only for a name that is none of the nine
  std::optional<bool> value;  // the call's result; only OnTestQuery gives one
};

// One line for the diagnostic log per call that is passed on.
using KivLog = std::function<void(const std::string&)>;

// Runs one call. Calls whose argument count or command word the function
// refuses do nothing and still count as handled.
KivAnswer ExecuteKiv(const KivCall& call, PageCommands& commands, const KivLog& log = {});

// The call named by the request path ("/<name>") and query; nullopt when the
// request is malformed.
std::optional<KivCall> ParseKivRequest(std::string_view path, std::string_view query);

// The text of the answer: "true", "false", or empty for no value.
std::string KivAnswerText(const KivAnswer& answer);

// The script that defines `kiv` in a page whose origin is one of
// `origins` (as location.origin spells them), and nowhere else.
std::string KivScriptSource(const std::vector<std::string>& origins);

}  // namespace page
