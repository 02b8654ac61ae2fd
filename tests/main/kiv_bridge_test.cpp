/*
 * Checks the way from a function called in the page to a command in the program. ParseKivRequest
 * turns a path and a query into a call, ExecuteKiv converts its arguments and passes it to a
 * PageCommands, and KivAnswerText writes the answer as text; KivScriptSource makes the script that
 * defines the functions in the page. A recorder stands in for the program and writes each command
 * as one line, so conversions are compared as text. A known function with unusable arguments still
 * counts as handled, while an unknown name does not.
 */
#include <gtest/gtest.h>

#include "page/kiv_bridge.h"

namespace page {
namespace {

// Records every command as one line.
class RecordingCommands : public PageCommands {
 public:
  void OnTabLoaded(const std::string& tab) override { Note("tab " + tab); }
  void OnAppCmdInvoked(const std::vector<int32_t>& ids, AppCommand command) override {
    std::string text = "app " + std::to_string(static_cast<int>(command)) + " [";
    // The comma goes before each id but the first, so 12 and 15 give [12,15] and an empty list
    // gives [].
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    Note(text + "]");
  }
  void OnURLInvoked(const std::string& url) override { Note("url " + url); }
  void OnChangeSettingsValue(const std::string& key, const std::string& value) override {
    Note("setting " + key + "=" + value);
  }
  void OnGUICmdInvoked(GuiCommand command) override { Note("gui " + std::to_string(static_cast<int>(command))); }
  void RestartAsAdmin() override { Note("restart"); }
  void SetPopupResult(int32_t answer) override { Note("popup " + std::to_string(answer)); }
  void OnUninstallInvoked(int32_t entry, int32_t seq) override {
    Note("uninstall " + std::to_string(entry) + " " + std::to_string(seq));
  }
  // Narrows the text character by character, which keeps ASCII intact; that is enough for the URLs
  // used here.
  void InstallSorvan(const std::wstring& url) override { Note("install " + std::string(url.begin(), url.end())); }
  void OnSorvanCmd(SorvanCommand command, int32_t p2, int32_t p3, int32_t p4, int32_t p5, bool named) override {
    // The suffix marks a command whose name was not recognised; without it such a call would look
    // the same as stopScan, since both arrive as command 1 with zeros.
    Note("sorvan " + std::to_string(static_cast<int>(command)) + " " + std::to_string(p2) + " " + std::to_string(p3) +
         " " + std::to_string(p4) + " " + std::to_string(p5) + (named ? "" : " unnamed"));
  }
  bool IsUserAdmin() override { return admin; }
  bool IsAppLaunchable(int32_t id) override { return id == launchable; }

  void Note(const std::string& line) { lines.push_back(line); }
  std::vector<std::string> lines;
  // The answers to the two queries, which a test may change between calls.
  bool admin = true;
  int32_t launchable = 5;
};

// An argument carries three forms of one value: text, number and truth. Each function reads the
// form it needs, so the cases let the forms differ to show which one was used.
KivArgument text(const std::string& value, int32_t number = 0, bool flag = true) { return {value, number, flag}; }

// The lines expected, in order. An empty list means that the call is accepted but passes nothing
// on.
struct CallCase {
  KivCall call;
  std::vector<std::string> expected;
};

TEST(KivBridge, EachFunctionConvertsItsArguments) {
  // Uninstall reads the text, so " 7x" with the number 2 gives 7, while startClean reads the
  // number, so "9" with 7 gives 7. Empty items between commas are skipped. A missing tab name
  // becomes "undefined", but a wrong argument count for OnAppCmdInvoked drops the call. An install
  // passes on two commands: the URL, then the unnamed one.
  const std::vector<CallCase> cases = {
      {{"OnTabLoaded", {text("settings")}}, {"tab settings"}},
      {{"OnTabLoaded", {}}, {"tab undefined"}},
      {{"OnTabLoaded", {text("a"), text("b")}}, {"tab a"}},
      {{"OnAppCmdInvoked", {text("12,,15"), text("updateselected")}}, {"app 1 [12,15]"}},
      {{"OnAppCmdInvoked", {text(""), text("updateall")}}, {"app 2 []"}},
      {{"OnAppCmdInvoked", {text("abc"), text("Update")}}, {}},
      {{"OnAppCmdInvoked", {text("1")}}, {}},
      {{"OnAppCmdInvoked", {text("1"), text("run"), text("x")}}, {}},
      {{"OnURLInvoked", {text("http://127.0.0.1/a")}}, {"url http://127.0.0.1/a"}},
      {{"OnChangeSettingsValue", {text("k"), text("v")}}, {"setting k=v"}},
      {{"OnChangeSettingsValue", {text("k")}}, {}},
      {{"OnCmdInvoked", {text("restartAsAdmin")}}, {"restart"}},
      {{"OnCmdInvoked", {text("backgroundscan")}}, {"gui 3"}},
      {{"OnCmdInvoked", {text("restartasadmin")}}, {}},
      {{"OnCmdInvoked", {text("scan"), text("x")}}, {}},
      {{"OnPopupClosed", {text("yes"), text("", 0, true)}}, {"popup 9"}},
      {{"OnPopupClosed", {text("cancel"), text("", 0, false)}}, {"popup 16"}},
      {{"OnPopupClosed", {text("maybe"), text("", 0, true)}}, {}},
      {{"OnPopupClosed", {text("yes")}}, {}},
      {{"OnUninstallInvoked", {text("42", 1), text(" 7x", 2)}}, {"uninstall 42 7"}},
      {{"OnUninstallInvoked", {text("42")}}, {}},
      {{"OnSorvanCmd", {text("startClean"), text("9", 7)}}, {"sorvan 2 7 0 0 0"}},
      {{"OnSorvanCmd", {text("getDetails"), text("", 1), text("", 2), text("", 3), text("", 4)}}, {"sorvan 5 1 2 3 4"}},
      {{"OnSorvanCmd", {text("getCount"), text("", 1), text("", 2), text("", 3)}}, {"sorvan 4 1 2 0 0"}},
      {{"OnSorvanCmd", {text("stopClean"), text("", 6)}}, {"sorvan 3 0 0 0 0"}},
      {{"OnSorvanCmd", {text("stopScan"), text("", 6)}}, {"sorvan 1 0 0 0 0"}},
      {{"OnSorvanCmd", {text("install"), text("http://127.0.0.1/s.exe", 3)}},
       {"install http://127.0.0.1/s.exe", "sorvan 1 0 0 0 0 unnamed"}},
      {{"OnSorvanCmd", {text("unknown"), text("", 1)}}, {"sorvan 1 0 0 0 0 unnamed"}},
      {{"OnSorvanCmd", {text("StartScan"), text("", 1)}}, {"sorvan 1 0 0 0 0 unnamed"}},
      {{"OnSorvanCmd", {}}, {"sorvan 1 0 0 0 0 unnamed"}},
  };
  for (const auto& [call, expected] : cases) {
    // A new recorder for each case, so no lines carry over.
    RecordingCommands commands;
    const KivAnswer answer = ExecuteKiv(call, commands);
    EXPECT_TRUE(answer.handled) << call.name;
    // Tests whether there is a value at all, not whether it is false: these functions give no
    // answer.
    EXPECT_FALSE(answer.value) << call.name;
    EXPECT_EQ(commands.lines, expected) << call.name << " with " << call.args.size() << " arguments";
  }
}

TEST(KivBridge, TestQueryAnswers) {
  RecordingCommands commands;
  EXPECT_EQ(ExecuteKiv({"OnTestQuery", {text("isAdmin")}}, commands).value, true);
  commands.admin = false;
  EXPECT_EQ(ExecuteKiv({"OnTestQuery", {text("isAdmin")}}, commands).value, false);
  EXPECT_EQ(ExecuteKiv({"OnTestQuery", {text("isLaunchable"), text("5", 5)}}, commands).value, true);
  // The number decides: reading the text "5x" would give 5, the launchable id, but the number is
  // 4.
  EXPECT_EQ(ExecuteKiv({"OnTestQuery", {text("isLaunchable"), text("5x", 4)}}, commands).value, false);
  // Query names are case-sensitive. An unknown one is handled but has no value, which becomes an
  // empty text and not "false".
  const KivAnswer unknown = ExecuteKiv({"OnTestQuery", {text("IsAdmin")}}, commands);
  EXPECT_TRUE(unknown.handled);
  EXPECT_FALSE(unknown.value);
  EXPECT_EQ(KivAnswerText(unknown), "");
  EXPECT_EQ(KivAnswerText({true, true}), "true");
  EXPECT_EQ(KivAnswerText({true, false}), "false");
}

TEST(KivBridge, AnUnknownNameIsNotHandled) {
  RecordingCommands commands;
  EXPECT_FALSE(ExecuteKiv({"OnNothing", {}}, commands).handled);
  // Function names are case-sensitive too, and a refused call must not reach the commands.
  EXPECT_FALSE(ExecuteKiv({"ontabloaded", {text("x")}}, commands).handled);
  EXPECT_TRUE(commands.lines.empty());
}

TEST(KivBridge, EachCallPassedOnIsLogged) {
  RecordingCommands commands;
  std::vector<std::string> log;
  const KivLog keep = [&](const std::string& line) { log.push_back(line); };
  ExecuteKiv({"OnAppCmdInvoked", {text("3,4"), text("skip")}}, commands, keep);
  // "Skip" is no known command, so it is neither passed on nor logged: three calls leave two
  // lines.
  ExecuteKiv({"OnAppCmdInvoked", {text("3,4"), text("Skip")}}, commands, keep);
  ExecuteKiv({"OnPopupClosed", {text("no"), text("", 0, true)}}, commands, keep);
  EXPECT_EQ(log, (std::vector<std::string>{"KivBridge::OnAppCmdInvoked ids=3,4 command=4",
                                           "KivBridge::OnPopupClosed answer=10"}));
}

TEST(KivBridge, RequestsAreReadBack) {
  // Each argument comes as s, i and b with its index. The query has to be split before the escapes
  // are decoded: %26 and %3D become & and = inside the second text, where they would otherwise cut
  // it short.
  const auto call = ParseKivRequest(
      "/OnSorvanCmd", "argc=3&s0=install&i0=0&b0=1&s1=C%3A%5Cdir%20%22x%22%26y%3Dz%E2%80%A8&i1=-7&b1=0&s2=&i2=0&b2=0");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "OnSorvanCmd");
  ASSERT_EQ(call->args.size(), 3u);
  EXPECT_EQ(call->args[0].text, "install");
  EXPECT_TRUE(call->args[0].flag);
  EXPECT_EQ(call->args[1].text, "C:\\dir \"x\"&y=z\xe2\x80\xa8");
  EXPECT_EQ(call->args[1].number, -7);
  EXPECT_FALSE(call->args[1].flag);
  // An empty text is an argument with an empty value, not a missing one.
  EXPECT_EQ(call->args[2].text, "");

  // A count of zero is a complete request, unlike the query without a count that is refused below.
  const auto empty = ParseKivRequest("/OnTabLoaded", "argc=0");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->args.empty());
}

TEST(KivBridge, MalformedRequestsAreRefused) {
  // Each case breaks one thing in a request that would otherwise pass. 2147483648 is one more than
  // an int32 can hold, and the cases without a remark have a negative count and a count with no
  // value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OnTabLoaded", "argc=0"},                               // no leading slash
      {"/OnTabLoaded", ""},                                    // no count
      {"/OnTabLoaded", "argc=1"},                              // an argument missing
      {"/OnTabLoaded", "argc=1&s0=a&i0=0"},                    // a form missing
      {"/OnTabLoaded", "argc=1&s0=a&i0=x&b0=1"},               // not a number
      {"/OnTabLoaded", "argc=1&s0=a&i0=2147483648&b0=1"},      // above int32
      {"/OnTabLoaded", "argc=1&s0=a&i0=0&b0=2"},               // not a truth
      {"/OnTabLoaded", "argc=1&s0=%4&i0=0&b0=1"},              // a cut escape
      {"/OnTabLoaded", "argc=1&s0=%zz&i0=0&b0=1"},             // a bad escape
      {"/OnTabLoaded", "argc=-1"},
      {"/OnTabLoaded", "argc=17"},                             // more than any function takes
      {"/OnTabLoaded", "argc"},
  };
  for (const auto& [path, query] : cases) EXPECT_FALSE(ParseKivRequest(path, query)) << path << "?" << query;
}

TEST(KivBridge, TheScriptDefinesTheNineFunctionsForItsOriginsOnly) {
  const std::string source = KivScriptSource({"http://127.0.0.1:8012", "quenlo-local://local"});
  EXPECT_NE(source.find(R"(var origins = ["http://127.0.0.1:8012", "quenlo-local://local"];)"), std::string::npos);
  // In a page from any other origin the script returns before it defines a function.
  EXPECT_NE(source.find("if (origins.indexOf(window.location.origin) < 0) return;"), std::string::npos);
  // The parameter names are part of the text searched for, so renaming one in the script fails
  // here as well.
  for (const char* declaration :
       {"kiv.OnTabLoaded = function (tabName)", "kiv.OnChangeSettingsValue = function (key, value)",
        "kiv.OnAppCmdInvoked = function (id, command)", "kiv.OnCmdInvoked = function (command)",
        "kiv.OnPopupClosed = function (btn, isCheckbox)", "kiv.OnURLInvoked = function (url)",
        "kiv.OnSorvanCmd = function (cmd, p2, p3, p4, p5)", "kiv.OnUninstallInvoked = function (entry, seq)",
        "kiv.OnTestQuery = function (queryName, queryIndex)"})
    EXPECT_NE(source.find(declaration), std::string::npos) << declaration;
  // The page adds the function's name to this base, which gives a path such as "/OnTabLoaded", the
  // form with a leading slash that ParseKivRequest accepts.
  EXPECT_NE(source.find(R"(var base = "quenlo-local://kiv/";)"), std::string::npos);
}

}  // namespace
}  // namespace page
