// The four category passes as tables: each pass is a list of groups, a group
// is a set of option ids (none: it always runs) and its steps in order, a
// step either sets the percent or scans one item when that item's option is on.
#include <initializer_list>
#include <utility>
#include <vector>

#include "cleaner/global_function.h"
#include "cleaner/running_browsers.h"
#include "cleaner/scan_state.h"

namespace tydra {
namespace {

struct Step {
  bool isPercent;
  int value;  // the percent, or the item id
};
constexpr Step P(int percent) { return {true, percent}; }
constexpr Step I(int id) { return {false, id}; }

struct Group {
  std::vector<int> options;  // empty: always runs
  std::vector<Step> steps;
};

using Pass = std::vector<Group>;

// The ids of inclusive ranges.
std::vector<int> ids(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> out;
  for (const auto& [first, last] : ranges)
    for (int id = first; id <= last; ++id) out.push_back(id);
  return out;
}

const Pass& internetPass() {
  static const Pass pass = {
      {ids({{7, 10}}), {P(10), I(7), P(15), I(8), I(9), P(18), I(10), P(20)}},                         // IE 7
      {ids({{56, 59}}), {I(56), P(10), I(57), I(58), P(15), I(59), P(20)}},                            // IE 8+
      {ids({{11, 13}}), {I(11), P(25), I(12), I(13), P(30)}},                                          // Netscape
      {ids({{14, 17}}), {I(14), P(35), I(15), I(16), P(38), I(17), P(40)}},                            // Opera
      {ids({{18, 20}, {85, 92}}),                                                                      // Firefox
       {I(18), P(42), I(19), I(20), P(45), I(85), I(86), I(87), I(88), P(48), I(89), I(90), I(91), I(92), P(50)}},
      {ids({{21, 24}}), {I(21), P(53), I(22), I(23), P(55), I(24), P(58)}},                            // AOL
      {ids({{44, 47}, {93, 93}}), {I(44), P(60), I(45), I(46), P(65), I(47), I(93), P(70)}},           // Chrome
      {ids({{48, 50}}), {I(48), P(72), I(49), P(75), I(50), P(78)}},                                   // Safari
      {ids({{60, 62}}), {I(60), P(80), I(61), I(62), P(84)}},                                          // Maxthon
      {ids({{94, 94}}), {I(94), P(90)}},                                                               // Flash
  };
  return pass;
}

const Pass& junkPass() {
  // Items 78 and 79 count for the option test but are not scanned.
  static const Pass pass = {
      {ids({{77, 79}, {81, 84}, {95, 96}, {98, 101}, {143, 143}}),
       {P(10), I(77), P(20), I(81), P(30), I(82), P(40), I(83), I(84), P(50), I(95), P(60), I(96), P(70), I(98),
        P(80), I(99), I(100), P(90), I(101), I(143), P(100)}},
  };
  return pass;
}

const Pass& windowsPass() {
  // Item 106 is never scanned; the recycle bin (2) always comes last.
  static const Pass pass = {
      {{}, {P(5)}},
      {ids({{0, 3}, {104, 108}}),
       {P(10), I(0), I(1), P(15), I(3), P(18), I(104), P(20), I(105), I(107), P(24), I(108)}},  // Windows A
      {ids({{4, 6}}), {P(26), I(4), P(30), I(5), P(35), I(6), P(40)}},                           // Windows B
      {ids({{2, 2}, {109, 117}}),                                                                 // Windows C
       {P(45), I(109), P(50), I(110), P(55), I(111), P(60), I(112), P(65), I(113), P(70), I(114), P(75), I(115),
        P(80), I(116), P(85), I(117), P(90), I(2)}},
  };
  return pass;
}

const Pass& applicationsPass() {
  // Item 134 counts for the option test but is not scanned; 124 never is.
  static const Pass pass = {
      {{}, {P(10)}},
      {ids({{25, 29}, {63, 63}, {145, 145}}), {I(25), I(26), I(27), I(28), I(29), I(63), I(145), P(20)}},  // 2003
      {ids({{30, 34}, {64, 64}, {146, 146}}), {I(30), I(31), I(32), I(33), I(34), I(64), I(146), P(20)}},  // XP
      {ids({{35, 39}, {65, 65}, {147, 147}}), {I(35), I(36), I(37), I(38), I(39), I(65), I(147), P(20)}},  // 2000
      {ids({{40, 43}, {66, 66}, {148, 148}}), {I(40), I(41), I(42), I(43), I(66), I(148), P(20)}},         // 97
      {ids({{51, 55}, {144, 144}}), {I(51), I(52), I(53), I(54), I(55), I(144), P(20)}},                  // 2007
      {ids({{67, 71}, {149, 149}}), {I(67), I(68), I(69), I(70), I(71), I(149), P(20)}},                  // 2010
      {ids({{72, 76}, {150, 150}}), {I(72), I(73), I(74), I(75), I(76), I(150), P(20)}},                  // 2013
      {ids({{118, 121}}), {P(40), I(118), I(119), I(120), I(121)}},                                      // Programs 1
      {ids({{122, 123}}), {P(40), I(122), I(123)}},                                                      // Programs 2
      {{}, {P(60)}},
      {ids({{125, 127}}), {I(125), I(126), I(127)}},  // Programs 3
      {{}, {P(80)}},
      {ids({{128, 131}}), {I(128), I(129), I(130), I(131)}},  // Programs 4
      {{}, {P(90)}},
      {ids({{132, 137}}), {I(132), I(133), I(135), I(136), I(137)}},  // Programs 5
      {{}, {P(100)}},
      {ids({{138, 139}}), {I(138), I(139)}},  // Messengers 1
      {ids({{140, 141}}), {I(140), I(141)}},  // Messengers 2
      {ids({{142, 142}}), {I(142)}},          // Messenger 3
  };
  return pass;
}

bool anyOn(const std::vector<int>& options, const CPPGlobalFunction& store) {
  for (int id : options)
    if (store.GetOption(id)) return true;
  return false;
}

// Whether any group of the pass that depends on options has one on.
bool passWillScan(const Pass& pass, const CPPGlobalFunction& store) {
  for (const Group& group : pass)
    if (anyOn(group.options, store)) return true;
  return false;
}

}  // namespace

void CTydraScan::Reset(CPPGlobalFunction& store, CancelFlags& cancel) {
  percent = 0;
  foundCounter = 0;
  cancel.scan = 0;
  store.ClearSharedStoreFlags();
}

namespace {

void runPass(const Pass& pass, int category, CTydraScan& scan, CPPGlobalFunction& store) {
  int& found = scan.foundCount[static_cast<size_t>(CategoryIndex(category))];
  scan.foundCounter = 0;
  found = 0;
  for (const Group& group : pass) {
    if (!group.options.empty() && !anyOn(group.options, store)) continue;
    for (const Step& step : group.steps) {
      if (step.isPercent)
        scan.percent = step.value;
      else if (store.GetOption(step.value))
        store.ScanItem(step.value);
    }
    found = scan.foundCounter;
  }
  scan.percent = 100;
  found = scan.foundCounter;
}

}  // namespace

void CTydraScan::ScanInternet(CPPGlobalFunction& store) {
  if (!passWillScan(internetPass(), store)) return;
  // Asked only now, so a pass that scans nothing never ends a browser.
  if (AreBrowsersRunning()) {
    const TydraCloseBrowsersCallback ask = store.closeBrowsers();
    if (!ask || ask(TYDRA_ASK_FROM_SCAN) != 1) return;
    CloseRunningBrowsers();
  }
  runPass(internetPass(), 1, *this, store);
}

void CTydraScan::ScanJunkFiles(CPPGlobalFunction& store) {
  if (passWillScan(junkPass(), store)) runPass(junkPass(), 2, *this, store);
}

void CTydraScan::ScanWindows(CPPGlobalFunction& store) {
  if (passWillScan(windowsPass(), store)) runPass(windowsPass(), 4, *this, store);
}

void CTydraScan::ScanApplications(CPPGlobalFunction& store) {
  if (passWillScan(applicationsPass(), store)) runPass(applicationsPass(), 8, *this, store);
}

void CTydraScan::ScanCategory(int category, CPPGlobalFunction& store) {
  switch (category) {
    case 1: ScanInternet(store); break;
    case 2: ScanJunkFiles(store); break;
    case 4: ScanWindows(store); break;
    case 8: ScanApplications(store); break;
    default: break;
  }
}

}  // namespace tydra
