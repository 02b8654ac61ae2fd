// The page's kiv functions, called in the real page: what reaches the
// program with good arguments, and that refused arguments do nothing.
#include <unistd.h>

#include <sstream>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Runs script expressions in the live page and checks what the program logged or returned for
// them. StartPage brings the program and page to a ready state first. The table test then
// evaluates each row of cases() followed by a numbered marker call, reads the log once at the end
// and cuts it at the markers, so a refused call shows as an empty stretch between two markers. The
// remaining tests check values returned to the script, and that frames and foreign origins get no
// kiv object.
struct KivCase {
  std::string call;      // a script expression in the page
  std::string expected;  // the bridge's log lines, split at \n; empty: nothing reaches the program
};

// Gives "1,2,...,300" with no trailing comma. The same text goes into the call and the expected
// line, so a list cut short or reordered on the way would fail.
std::string manyIds() {
  std::string ids;
  for (int i = 1; i <= 300; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  return ids;
}

// Built once on first use, so an index means the same row when the calls are made and when the log
// is compared. No row may itself log "OnTabLoaded case-", because that text is taken as a marker.
const std::vector<KivCase>& cases() {
  // The id rows pin down the number reading: an empty piece is skipped ('12,,15' gives 12,15),
  // leading digits count (' 7x' gives 7) and text without digits gives 0. Command names are
  // case-sensitive: 'update' is command 0, 'Update' is refused.
  static const std::vector<KivCase> table = {
      {"kiv.OnTabLoaded('settings')", "OnTabLoaded settings"},
      {"kiv.OnTabLoaded()", "OnTabLoaded undefined"},
      {"kiv.OnAppCmdInvoked('12,,15', 'updateselected')", "OnAppCmdInvoked ids=12,15 command=1"},
      {"kiv.OnAppCmdInvoked('abc', 'update')", "OnAppCmdInvoked ids=0 command=0"},
      {"kiv.OnAppCmdInvoked('', 'updateall')", "OnAppCmdInvoked ids= command=2"},
      // The stand-in page's "Update all" sends the out-of-date products as a
      // selection, as "Update selected" sends the picked ones.
      {"(function () { var body = document.querySelector('#products tbody'); body.innerHTML = ''; "
       "[[12, 1], [13, 0], [15, 1]].forEach(function (p) { var r = document.createElement('tr'); "
       "r.id = 'product-' + p[0]; if (p[1]) r.className = 'out-of-date'; "
       "r.innerHTML = '<td><input type=\"checkbox\" class=\"pick\"></td>'; body.appendChild(r); }); "
       "document.getElementById('update-all').click(); "
       "document.querySelector('#product-13 .pick').checked = true; "
       "document.getElementById('update-selected').click(); })()",
       "OnAppCmdInvoked ids=12,15 command=1\nOnAppCmdInvoked ids=13 command=1"},
      {"kiv.OnAppCmdInvoked(' 7x', 'run')", "OnAppCmdInvoked ids=7 command=13"},
      {"kiv.OnAppCmdInvoked('" + manyIds() + "', 'updateselected')",
       "OnAppCmdInvoked ids=" + manyIds() + " command=1"},
      {"kiv.OnAppCmdInvoked('1', 'Update')", ""},
      {"kiv.OnURLInvoked('http://127.0.0.1/help?a=1&b=%20')", "OnURLInvoked http://127.0.0.1/help?a=1&b=%20"},
      {"kiv.OnChangeSettingsValue('schedtime', '3:00 PM')", "OnChangeSettingsValue schedtime=3:00 PM"},
      {"kiv.OnCmdInvoked('getupdpath')", "OnCmdInvoked getupdpath command=0"},
      {"kiv.OnCmdInvoked('Scan')", ""},
      {"kiv.OnPopupClosed('yes', true)", "OnPopupClosed answer=9"},
      {"kiv.OnPopupClosed('cancel', false)", "OnPopupClosed answer=16"},
      {"kiv.OnPopupClosed('no', 'false')", "OnPopupClosed answer=10"},
      {"kiv.OnPopupClosed('close')", "OnPopupClosed answer=4"},
      {"kiv.OnPopupClosed('YES', false)", ""},
      {"kiv.OnUninstallInvoked('42', '7')", "OnUninstallInvoked entry=42 seq=7"},
      {"kiv.OnUninstallInvoked(' 5abc', 'x')", "OnUninstallInvoked entry=5 seq=0"},
      {"kiv.OnSorvanCmd('startScan', 7)", "OnSorvanCmd startScan code=0 p=7,0,0,0"},
      {"kiv.OnSorvanCmd('getCount', '3', 1.9)", "OnSorvanCmd getCount code=4 p=3,1,0,0"},
      {"kiv.OnSorvanCmd('getDetails', 1, 0, 5, 10)", "OnSorvanCmd getDetails code=5 p=1,0,5,10"},
      {"kiv.OnSorvanCmd('stopScan', 9)", "OnSorvanCmd stopScan code=1 p=0,0,0,0"},
      {"kiv.OnSorvanCmd('install', 'http://127.0.0.1/setup.exe')",
       "OnSorvanCmd install http://127.0.0.1/setup.exe\nOnSorvanCmd install code=1 p=0,0,0,0"},
      {"kiv.OnSorvanCmd('bogus', 1)", "OnSorvanCmd bogus code=1 p=0,0,0,0"},
      // Calls made past the shim, with an argument count the function refuses.
      {"(function () { var r = new XMLHttpRequest(); "
       "r.open('GET', 'quenlo-local://kiv/OnAppCmdInvoked?argc=1&s0=1&i0=1&b0=1', false); r.send(); })()",
       ""},
      {"(function () { var r = new XMLHttpRequest(); "
       "r.open('GET', 'quenlo-local://kiv/OnCmdInvoked?argc=2&s0=scan&i0=0&b0=1&s1=x&i1=0&b1=1', false); r.send(); "
       "})()",
       ""},
  };
  return table;
}

class KivTest : public E2eTest {
 protected:
  // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
  void StartPage() {
    Launch();
    ConnectToPage(StartUrl());
    ASSERT_TRUE(WaitForLog("UI is ready"));
    // The calls go to the loaded page, not to one still being replaced.
    ASSERT_TRUE(WaitFor(
        [&] {
          return page().Evaluate("document.readyState === 'complete' && typeof kiv === 'object'").toBool();
        },
        kStartTimeout));
  }
};

TEST_F(KivTest, EachFunctionPassesOnGoodArgumentsAndRefusesBadOnes) {
  StartPage();
  for (size_t i = 0; i < cases().size(); ++i) {
    page().Evaluate(cases()[i].call);
    // The marker closes the case: whatever the bridge logged since the previous marker belongs to
    // row i.
    page().Evaluate("kiv.OnTabLoaded('case-" + std::to_string(i) + "')");
  }
  // The last marker is logged after the calls before it, so once it appears the log can be read in
  // one go.
  ASSERT_TRUE(WaitForLog("KivBridge::OnTabLoaded case-" + std::to_string(cases().size() - 1)));
  // The bridge's lines between one case's marker and the next.
  std::istringstream log(Log());
  // Starts with one open bucket for case 0; each marker then opens the next.
  std::vector<std::vector<std::string>> seen(1);
  for (std::string line; std::getline(log, line);) {
    // The double colon matters: a line such as "KivBridge: call refused from" does not match and
    // is not counted.
    const size_t at = line.find("KivBridge::");
    // The mainpageready call belongs to no row and would otherwise land in whichever bucket is
    // open.
    if (at == std::string::npos || line.find("mainpageready") != std::string::npos) continue;
    // 11 is the length of "KivBridge::", so the entry starts at the function's name.
    std::string entry = line.substr(at + 11);
    // getline splits at \n only, so a line ending in \r\n keeps its \r, which would spoil the
    // comparison.
    if (!entry.empty() && entry.back() == '\r') entry.pop_back();
    if (entry.rfind("OnTabLoaded case-", 0) == 0) seen.emplace_back();
    else seen.back().push_back(entry);
  }
  // N markers leave N + 1 buckets, the last holding what follows the final marker. Stopping here
  // on a mismatch keeps seen[i] below in range.
  ASSERT_EQ(seen.size(), cases().size() + 1);
  for (size_t i = 0; i < cases().size(); ++i) {
    std::vector<std::string> expected;
    std::istringstream lines(cases()[i].expected);
    // An empty expected text yields no lines at all, so the row demands an empty bucket.
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
    EXPECT_EQ(seen[i], expected) << cases()[i].call;
  }
}

TEST_F(KivTest, TestQueryReturnsItsValue) {
  StartPage();
  EXPECT_EQ(page().Evaluate("kiv.OnTestQuery('isAdmin', 0)").toBool(), ::geteuid() == 0);
  // toBool() also turns a missing value into false, so the type is checked on its own.
  EXPECT_EQ(page().Evaluate("typeof kiv.OnTestQuery('isAdmin', 0)").toString(), "boolean");
  EXPECT_EQ(page().Evaluate("kiv.OnTestQuery('isLaunchable', 5)"), QJsonValue(false));
  EXPECT_EQ(page().Evaluate("typeof kiv.OnTestQuery('isadmin', 0)").toString(), "undefined");
  // A name that is none of the nine gives no value either.
  EXPECT_EQ(page().Evaluate("(function () { var r = new XMLHttpRequest(); "
                            "r.open('GET', 'quenlo-local://kiv/OnNothing?argc=0', false); r.send(); "
                            "return r.status + ':' + r.responseText; })()")
                .toString(),
            "200:");
}

TEST_F(KivTest, OnlyTheMainFrameOfTheUiOriginGetsKiv) {
  StartPage();
  // A frame inside the page has no kiv of its own.
  EXPECT_EQ(page()
                .Evaluate("new Promise(function (done) { var f = document.createElement('iframe'); "
                          "f.onload = function () { done(typeof f.contentWindow.kiv); }; "
                          "f.src = '/ui/help.htm'; document.body.appendChild(f); })")
                .toString(),
            "undefined");
  // Another origin (another port of this machine) gets none, and its own
  // calls of the program's scheme are refused.
  standin::Server elsewhere;
  ASSERT_GT(elsewhere.Start(), 0);
  const std::string other = elsewhere.BaseUrl() + "/ui/main.htm";
  page().Evaluate("location.href = '" + other + "'");
  ConnectToPage(other);
  // Waits for the new page to finish, so that a missing kiv below is not just a page looked at too
  // early.
  ASSERT_TRUE(WaitFor([&] { return page().Evaluate("document.readyState").toString() == "complete"; }, kStartTimeout));
  EXPECT_EQ(page().Evaluate("typeof kiv").toString(), "undefined");
  EXPECT_FALSE(page().Evaluate("window.earlyQuery.kiv").toBool());
  EXPECT_EQ(page()
                .Evaluate("(function () { var r = new XMLHttpRequest(); "
                          "r.open('GET', 'quenlo-local://kiv/OnCmdInvoked?argc=1&s0=scan&i0=0&b0=1', false); "
                          "try { r.send(); return 'answered ' + r.status; } catch (e) { return 'refused'; } })()")
                .toString(),
            "refused");
  EXPECT_TRUE(WaitForLog("KivBridge: call refused from " + elsewhere.BaseUrl(), kStartTimeout));
  // Looked up only after the refusal has been logged, so the absence is not a matter of a late log
  // line.
  EXPECT_EQ(Log().find("KivBridge::OnCmdInvoked scan"), std::string::npos);
}

}  // namespace
}  // namespace e2e
