/*
 * Carries calls from the page's script into the program and their answers back. KivScriptSource
 * makes the script that puts the functions on window.kiv; calling one sends a synchronous GET with
 * the function's name as path and its arguments in the query. ParseKivRequest turns such a request
 * into a KivCall, ExecuteKiv picks the handler by name, and the handler checks the arguments
 * before it calls PageCommands. KivAnswerText gives the reply text that the script turns into
 * true, false or undefined. The query's form is written in the script and read in ParseKivRequest,
 * so both must change together.
 */
#include "page/kiv_bridge.h"

#include <array>
#include <cstdint>

#include "page/script_literal.h"
#include "platform/text.h"

namespace page {
namespace {

// Bounds argc in a request: 16 arguments are accepted, 17 make the request malformed.
constexpr size_t kMaxArguments = 16;

// Both texts go into the script unquoted as code, so they must be valid script names; the
// parameters serve as parameter list and as array of values.
struct KivFunction {
  std::string_view name;
  std::string_view parameters;
};

// The nine functions in the order the kiv object declares them.
constexpr std::array<KivFunction, 9> kFunctions{{
    {"OnTabLoaded", "tabName"},
    {"OnChangeSettingsValue", "key, value"},
    {"OnAppCmdInvoked", "id, command"},
    {"OnCmdInvoked", "command"},
    {"OnPopupClosed", "btn, isCheckbox"},
    {"OnURLInvoked", "url"},
    {"OnSorvanCmd", "cmd, p2, p3, p4, p5"},
    {"OnUninstallInvoked", "entry, seq"},
    {"OnTestQuery", "queryName, queryIndex"},
}};

// The argument at `index`; a missing one reads as the page's undefined.
KivArgument argumentAt(const KivCall& call, size_t index) {
  if (index < call.args.size()) return call.args[index];
  // The same three forms the script sends for an undefined value: the text "undefined", the number
  // 0 and a false flag.
  return KivArgument{"undefined", 0, false};
}

std::string joinIds(const std::vector<int32_t>& ids) {
  std::string text;
  for (int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

void note(const KivLog& log, const std::string& line) {
  if (log) log("KivBridge::" + line);
}

void onTabLoaded(const KivCall& call, PageCommands& commands, const KivLog& log) {
  const std::string tab = argumentAt(call, 0).text;
  note(log, "OnTabLoaded " + tab);
  commands.OnTabLoaded(tab);
}

void onAppCmdInvoked(const KivCall& call, PageCommands& commands, const KivLog& log) {
  // A call with the wrong number of arguments or an unknown word is dropped without a log line,
  // yet ExecuteKiv still reports it as handled.
  if (call.args.size() != 2) return;
  const auto command = AppCommandFromWord(call.args[1].text);
  if (!command) return;
  const std::vector<int32_t> ids = ParseIdList(call.args[0].text);
  note(log, "OnAppCmdInvoked ids=" + joinIds(ids) + " command=" + std::to_string(static_cast<int>(*command)));
  commands.OnAppCmdInvoked(ids, *command);
}

void onURLInvoked(const KivCall& call, PageCommands& commands, const KivLog& log) {
  const std::string url = argumentAt(call, 0).text;
  note(log, "OnURLInvoked " + url);
  commands.OnURLInvoked(url);
}

void onChangeSettingsValue(const KivCall& call, PageCommands& commands, const KivLog& log) {
  if (call.args.size() != 2) return;
  note(log, "OnChangeSettingsValue " + call.args[0].text + "=" + call.args[1].text);
  commands.OnChangeSettingsValue(call.args[0].text, call.args[1].text);
}

void onCmdInvoked(const KivCall& call, PageCommands& commands, const KivLog& log) {
  if (call.args.size() != 1) return;
  const std::string& word = call.args[0].text;
  // Tested before the word table because this command has a method of its own and no GUI command
  // code.
  if (word == kRestartAsAdminWord) {
    note(log, "OnCmdInvoked restartAsAdmin");
    commands.RestartAsAdmin();
    return;
  }
  const auto command = GuiCommandFromWord(word);
  if (!command) return;
  note(log, "OnCmdInvoked " + word + " command=" + std::to_string(static_cast<int>(*command)));
  commands.OnGUICmdInvoked(*command);
}

void onPopupClosed(const KivCall& call, PageCommands& commands, const KivLog& log) {
  if (call.args.size() != 2) return;
  // The answer code depends on the button's text and on the checkbox flag together; a pair without
  // a code sets no popup result.
  const auto answer = PopupAnswerCode(call.args[0].text, call.args[1].flag);
  if (!answer) return;
  note(log, "OnPopupClosed answer=" + std::to_string(*answer));
  commands.SetPopupResult(*answer);
}

void onUninstallInvoked(const KivCall& call, PageCommands& commands, const KivLog& log) {
  if (call.args.size() != 2) return;
  // Both numbers are read from the argument's text and not from its number form, which the script
  // makes with "| 0" and which is 0 for a text such as "12px".
  const int32_t entry = LeadingInteger(call.args[0].text);
  const int32_t sequenceId = LeadingInteger(call.args[1].text);
  note(log, "OnUninstallInvoked entry=" + std::to_string(entry) + " seq=" + std::to_string(sequenceId));
  commands.OnUninstallInvoked(entry, sequenceId);
}

// "install" and words outside the table send the stop-scan code with no
// numbers after their own action, marked as not asked for by name.
void onSorvanCmd(const KivCall& call, PageCommands& commands, const KivLog& log) {
  const std::string word = argumentAt(call, 0).text;
  if (word == kSorvanInstallWord) {
    const std::string url = argumentAt(call, 1).text;
    note(log, "OnSorvanCmd install " + url);
    commands.InstallSorvan(plat::fromUtf8(url));
  }
  const auto named = SorvanCommandFromWord(word);
  const SorvanWord sorvan = named.value_or(SorvanWord{SorvanCommand::StopScan, 0});
  // Numbers the command does not read stay 0. Argument 0 is the word, so the numbers start at 1:
  // with numbersRead 2, arguments 1 and 2 fill p[0] and p[1]. numbersRead must not exceed the four
  // places.
  std::array<int32_t, 4> p{};
  for (int k = 0; k < sorvan.numbersRead; ++k) p[static_cast<size_t>(k)] = argumentAt(call, 1 + k).number;
  note(log, "OnSorvanCmd " + word + " code=" + std::to_string(static_cast<int>(sorvan.command)) + " p=" +
                std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                std::to_string(p[3]));
  commands.OnSorvanCmd(sorvan.command, p[0], p[1], p[2], p[3], named.has_value());
}

std::optional<bool> onTestQuery(const KivCall& call, PageCommands& commands) {
  const std::string query = argumentAt(call, 0).text;
  if (query == "isAdmin") return commands.IsUserAdmin();
  if (query == "isLaunchable") return commands.IsAppLaunchable(argumentAt(call, 1).number);
  // An unknown query has no value, so the page gets undefined and not false.
  return std::nullopt;
}

std::optional<int64_t> wholeNumber(std::string_view text) {
  // Eleven characters hold the longest 32-bit number, "-2147483648", and keep the sum far from
  // overflowing 64 bits. A text such as "99999999999" still passes here, so the caller checks the
  // 32-bit range.
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  // A lone minus sign is no number.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

// The query's "name=value" fields, values decoded; nullopt when malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> queryFields(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t start = 0; start < query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    const size_t equals = field.find('=');
    // A field without "=" spoils the whole query, and so does an empty one, as in "a=1&&b=2". An
    // empty query is well formed and gives no fields.
    if (equals == std::string_view::npos) return std::nullopt;
    auto value = plat::PercentDecoded(field.substr(equals + 1));
    if (!value) return std::nullopt;
    fields.emplace_back(std::string(field.substr(0, equals)), std::move(*value));
    // Steps over the "&". After a trailing one, start equals the size and the loop ends, so "a=1&"
    // gives one field.
    start = end + 1;
  }
  return fields;
}

}  // namespace

KivAnswer ExecuteKiv(const KivCall& call, PageCommands& commands, const KivLog& log) {
  using Handler = void (*)(const KivCall&, PageCommands&, const KivLog&);
  static constexpr std::array<std::pair<std::string_view, Handler>, 8> kHandlers{{
      {"OnTabLoaded", onTabLoaded},
      {"OnAppCmdInvoked", onAppCmdInvoked},
      {"OnURLInvoked", onURLInvoked},
      {"OnChangeSettingsValue", onChangeSettingsValue},
      {"OnCmdInvoked", onCmdInvoked},
      {"OnPopupClosed", onPopupClosed},
      {"OnUninstallInvoked", onUninstallInvoked},
      {"OnSorvanCmd", onSorvanCmd},
  }};
  for (const auto& [name, handler] : kHandlers) {
    if (call.name != name) continue;
    handler(call, commands, log);
    // True says the name is known, not that the handler accepted the arguments.
    return KivAnswer{true, std::nullopt};
  }
  // Kept out of the table because it is the one function that returns a value, and its handler
  // takes no log.
  if (call.name == "OnTestQuery") return KivAnswer{true, onTestQuery(call, commands)};
  return KivAnswer{};
}

std::optional<KivCall> ParseKivRequest(std::string_view path, std::string_view query) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const auto fields = queryFields(query);
  if (!fields) return std::nullopt;
  const auto field = [&](const std::string& key) -> const std::string* {
    // The first field of a name wins; later duplicates are ignored. The returned pointer points
    // into fields, which lives until the function returns.
    for (const auto& [name, value] : *fields)
      if (name == key) return &value;
    return nullptr;
  };
  const std::string* argc = field("argc");
  const auto count = argc ? wholeNumber(*argc) : std::nullopt;
  // A missing, negative or too large count is refused before the loop uses it.
  if (!count || *count < 0 || static_cast<size_t>(*count) > kMaxArguments) return std::nullopt;
  KivCall call{std::string(path.substr(1)), {}};
  // Each argument needs its text, number and flag. "argc=1&s0=5&i0=5&b0=1" gives one argument with
  // the text "5", the number 5 and a true flag; without b0 the whole request is refused.
  for (int64_t i = 0; i < *count; ++i) {
    const std::string n = std::to_string(i);
    const std::string* text = field("s" + n);
    const std::string* number = field("i" + n);
    const std::string* flag = field("b" + n);
    const auto value = number ? wholeNumber(*number) : std::nullopt;
    if (!text || !value || *value < INT32_MIN || *value > INT32_MAX || !flag || (*flag != "0" && *flag != "1"))
      return std::nullopt;
    call.args.push_back(KivArgument{*text, static_cast<int32_t>(*value), *flag == "1"});
  }
  return call;
}

std::string KivAnswerText(const KivAnswer& answer) {
  // The script compares the reply with "true" and "false" and takes anything else, so also this
  // empty text, as undefined.
  if (!answer.value) return {};
  return *answer.value ? "true" : "false";
}

std::string KivScriptSource(const std::vector<std::string>& origins) {
  std::string list;
  // The script returns before it defines anything unless the page's origin is in this list, so an
  // empty list leaves window.kiv untouched everywhere.
  for (const auto& origin : origins) list += (list.empty() ? "" : ", ") + ScriptLiteral(origin);
  const std::string base = std::string(kProgramScheme) + "://" + std::string(kKivHost) + "/";
  // Origins and base address go in as script literals, so quotes in them cannot end the string.
  // The function opened here is closed by the last line added below.
  std::string source = "(function () {\n  var origins = [" + list + "];\n  var base = " + ScriptLiteral(base) + ";\n" +
                       R"JS(
  if (origins.indexOf(window.location.origin) < 0) return;
  var Request = window.XMLHttpRequest;
  var encode = window.encodeURIComponent;
  // A text with a lone surrogate cannot be encoded; it becomes U+FFFD.
  function wellFormed(text) {
    var out = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) { out += text.substr(i, 2); i++; continue; }
      }
      out += (c >= 0xD800 && c <= 0xDFFF) ? '\uFFFD' : text.charAt(i);
    }
    return out;
  }
  function call(name, values) {
    var query = 'argc=' + values.length;
    for (var i = 0; i < values.length; i++) {
      var v = values[i];
      query += '&s' + i + '=' + encode(wellFormed(String(v))) + '&i' + i + '=' + (v | 0) + '&b' + i + '=' + (v ? 1 : 0);
    }
    var request = new Request();
    request.open('GET', base + name + '?' + query, false);
    request.send(null);
    var answer = request.responseText;
    return answer === 'true' ? true : answer === 'false' ? false : undefined;
  }
  if (!window.kiv) window.kiv = {};
  var kiv = window.kiv;
)JS";
  for (const auto& f : kFunctions) {
    const std::string name(f.name);
    const std::string parameters(f.parameters);
    // For OnUninstallInvoked this writes: kiv.OnUninstallInvoked = function (entry, seq) { return
    // call('OnUninstallInvoked', [entry, seq]); };
    source += "  kiv." + name + " = function (" + parameters + ") { return call('" + name + "', [" + parameters +
              "]); };\n";
  }
  source += "})();\n";
  return source;
}

}  // namespace page
