/*
 * Translates between the page's words and the program's codes, and reads the numbers the page
 * sends as text. Words from the page go through lookUp, which needs an exact match, except tab
 * names, which TabIndexFromName matches by a leading part. Codes sent to the page index the word
 * arrays through wordAt, so the order of those arrays must follow the enums in the header. Nothing
 * here keeps state; an unknown word or code gives nullopt, an empty word or the software tab.
 */
#include "page/word_tables.h"

#include <array>
#include <climits>
#include <utility>

namespace page {
namespace {

template <typename Value, size_t N>
std::optional<Value> lookUp(const std::array<std::pair<std::string_view, Value>, N>& table, std::string_view word) {
  for (const auto& [key, value] : table)
    if (key == word) return value;
  return std::nullopt;
}

// The sign is checked before the cast, which would turn -1 into a huge index.
template <size_t N>
std::string_view wordAt(const std::array<std::string_view, N>& words, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < N ? words[static_cast<size_t>(index)] : std::string_view();
}

constexpr std::array<std::pair<std::string_view, AppCommand>, 14> kAppCommands{{
    {"update", AppCommand::Update},
    {"updateselected", AppCommand::UpdateSelected},
    {"updateall", AppCommand::UpdateAll},
    {"uninstall", AppCommand::Uninstall},
    {"skip", AppCommand::Skip},
    {"opendownloaddir", AppCommand::OpenDownloadDir},
    {"info", AppCommand::Info},
    {"facebook", AppCommand::Facebook},
    {"twitter", AppCommand::Twitter},
    {"email", AppCommand::Email},
    {"pause", AppCommand::Pause},
    {"resume", AppCommand::Resume},
    {"cancel", AppCommand::Cancel},
    {"run", AppCommand::Run},
}};

constexpr std::array<std::pair<std::string_view, GuiCommand>, 4> kGuiCommands{{
    {"getupdpath", GuiCommand::GetUpdPath},
    {"mainpageready", GuiCommand::MainPageReady},
    {"scan", GuiCommand::Scan},
    {"backgroundscan", GuiCommand::BackgroundScan},
}};

// Each answer has a bit of its own and leaves 8 free for the check box: "no" with the box ticked
// is 2 | 8 = 10.
constexpr std::array<std::pair<std::string_view, int32_t>, 4> kPopupAnswers{{
    {"yes", 1},
    {"no", 2},
    {"close", 4},
    {"cancel", 16},
}};

constexpr std::array<std::pair<std::string_view, SorvanWord>, 6> kSorvanCommands{{
    {"stopScan", {SorvanCommand::StopScan, 0}},
    {"stopClean", {SorvanCommand::StopClean, 0}},
    {"startScan", {SorvanCommand::StartScan, 1}},
    {"startClean", {SorvanCommand::StartClean, 1}},
    {"getCount", {SorvanCommand::GetCount, 2}},
    {"getDetails", {SorvanCommand::GetDetails, 4}},
}};

constexpr std::array<std::string_view, 5> kTabs{"scanning", "software", "settings", "utilities", "discovery"};
constexpr std::array<std::string_view, 4> kSources{"internal", "tray", "user", "ui"};
constexpr std::array<std::string_view, 4> kStates{"init", "clicked", "reload", "disable"};
constexpr std::array<std::string_view, 8> kStatuses{"normal",     "skipped",   "downloading",  "browsable",
                                                     "installing", "installed", "uninstalling", "uninstalled"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `part`, without regard to case, is a leading part of `word` (lower case).
bool leadsWordNoCase(std::string_view part, std::string_view word) {
  // A longer part cannot match; without this test word[i] would be read past its end.
  if (part.size() > word.size()) return false;
  for (size_t i = 0; i < part.size(); ++i)
    if (lower(part[i]) != word[i]) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<AppCommand> AppCommandFromWord(std::string_view word) { return lookUp(kAppCommands, word); }

std::optional<GuiCommand> GuiCommandFromWord(std::string_view word) { return lookUp(kGuiCommands, word); }

std::optional<int32_t> PopupAnswerCode(std::string_view word, bool checkbox) {
  auto code = lookUp(kPopupAnswers, word);
  if (code && checkbox) *code |= kPopupCheckboxBit;
  return code;
}

std::optional<SorvanWord> SorvanCommandFromWord(std::string_view word) { return lookUp(kSorvanCommands, word); }

std::string_view TabNameFromIndex(int32_t tab) {
  const std::string_view word = wordAt(kTabs, tab);
  // Both a negative and a too large index come back from wordAt as an empty word.
  return word.empty() ? kTabs[TabSoftware] : word;
}

int32_t TabIndexFromName(std::string_view name) {
  // The order decides for short names: "S" fits both scanning and settings and gives scanning,
  // while "se" gives settings.
  for (int32_t tab : {TabScanning, TabSettings, TabUtilities, TabDiscovery})
    if (leadsWordNoCase(name, kTabs[static_cast<size_t>(tab)])) return tab;
  return TabSoftware;
}

std::string_view TabSourceWord(int32_t source) { return wordAt(kSources, source); }
std::string_view TabStateWord(int32_t state) { return wordAt(kStates, state); }
std::string_view AppStatusWord(int32_t status) { return wordAt(kStatuses, status); }

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping only beyond INT_MAX + 1 lets -2147483648 through, which negates to INT_MIN exactly,
    // and keeps value far from overflowing 64 bits however many digits follow.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

std::vector<int32_t> ParseIdList(std::string_view text) {
  std::vector<int32_t> ids;
  size_t start = 0;
  // For "12,,7" the pieces start at 0, 3 and 4; the empty one at 3 is skipped, which leaves 12 and
  // 7.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    // A piece without digits is not dropped: it gives the id 0.
    if (end > start) ids.push_back(LeadingInteger(text.substr(start, end - start)));
    start = end + 1;
  }
  return ids;
}

}  // namespace page
