/*
 * Pins the tables that turn words from the page into codes, and indexes back into page words,
 * along with the readers for numbers and id lists. Most tests walk a list of inputs with the
 * result each must give, and print the input when one fails. Command words must match to the
 * letter, while tab names are matched loosely and fall back to a default. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "page/word_tables.h"

namespace page {
namespace {

TEST(WordTables, AppCommandWordsAreExact) {
  const std::vector<std::pair<std::string, int>> words = {
      {"update", 0},   {"updateselected", 1}, {"updateall", 2}, {"uninstall", 3}, {"skip", 4},
      {"opendownloaddir", 5}, {"info", 6}, {"facebook", 7}, {"twitter", 8}, {"email", 9},
      {"pause", 10},   {"resume", 11},        {"cancel", 12},   {"run", 13}};
  // The enum is compared as a number, so reordering its members fails here even if every word is
  // still recognised.
  for (const auto& [word, code] : words) {
    const auto command = AppCommandFromWord(word);
    ASSERT_TRUE(command) << word;
    EXPECT_EQ(static_cast<int>(*command), code) << word;
  }
  // A change of case, a space on either side, an extra letter or an empty word must give no
  // command rather than a near match.
  for (const char* other : {"Update", "UPDATE", "update ", " update", "", "updates", "restartAsAdmin"})
    EXPECT_FALSE(AppCommandFromWord(other)) << other;
}

TEST(WordTables, GuiCommandWordsAreExact) {
  EXPECT_EQ(GuiCommandFromWord("getupdpath"), GuiCommand::GetUpdPath);
  EXPECT_EQ(GuiCommandFromWord("mainpageready"), GuiCommand::MainPageReady);
  EXPECT_EQ(GuiCommandFromWord("scan"), GuiCommand::Scan);
  EXPECT_EQ(GuiCommandFromWord("backgroundscan"), GuiCommand::BackgroundScan);
  for (const char* other : {"Scan", "mainPageReady", "restartAsAdmin", ""}) EXPECT_FALSE(GuiCommandFromWord(other));
}

TEST(WordTables, PopupAnswersAddEightForTheCheckBox) {
  // The plain answers are 1, 2, 4 and 16, which leaves 8 free for the check box: cancel gives 16,
  // and 16 + 8 = 24 when ticked. An unknown word gives no code even with the box ticked, not a
  // bare 8.
  const std::vector<std::tuple<std::string, bool, std::optional<int32_t>>> cases = {
      {"yes", false, 1},   {"yes", true, 9},   {"no", false, 2},      {"no", true, 10},
      {"close", false, 4}, {"close", true, 12}, {"cancel", false, 16}, {"cancel", true, 24},
      {"YES", false, std::nullopt}, {"ok", true, std::nullopt}, {"", false, std::nullopt}};
  for (const auto& [word, checkbox, code] : cases) EXPECT_EQ(PopupAnswerCode(word, checkbox), code) << word;
}

TEST(WordTables, SorvanWordsAndTheNumbersTheyRead) {
  // The last column is how many numbers go with the command: none for a stop, one for a start, up
  // to four for getDetails.
  const std::vector<std::tuple<std::string, SorvanCommand, int>> cases = {
      {"stopScan", SorvanCommand::StopScan, 0},     {"stopClean", SorvanCommand::StopClean, 0},
      {"startScan", SorvanCommand::StartScan, 1},   {"startClean", SorvanCommand::StartClean, 1},
      {"getCount", SorvanCommand::GetCount, 2},     {"getDetails", SorvanCommand::GetDetails, 4}};
  for (const auto& [word, command, numbers] : cases) {
    const auto found = SorvanCommandFromWord(word);
    ASSERT_TRUE(found) << word;
    EXPECT_EQ(found->command, command) << word;
    EXPECT_EQ(found->numbersRead, numbers) << word;
  }
  EXPECT_FALSE(SorvanCommandFromWord("install"));  // handled apart: it has no code
  EXPECT_FALSE(SorvanCommandFromWord("StartScan"));
}

TEST(WordTables, PageWordsWithTheirDefaults) {
  EXPECT_EQ(TabNameFromIndex(0), "scanning");
  EXPECT_EQ(TabNameFromIndex(1), "software");
  EXPECT_EQ(TabNameFromIndex(2), "settings");
  EXPECT_EQ(TabNameFromIndex(3), "utilities");
  EXPECT_EQ(TabNameFromIndex(4), "discovery");
  // An index outside 0 to 4, on either side, falls back to the same word as index 1.
  EXPECT_EQ(TabNameFromIndex(7), "software");
  EXPECT_EQ(TabNameFromIndex(-1), "software");

  const std::vector<std::string> sources = {"internal", "tray", "user", "ui", "", ""};
  const std::vector<std::string> states = {"init", "clicked", "reload", "disable", "", ""};
  // The last round asks for -1 instead of 5, so the two empty words at the end cover one index
  // past the table and one before it.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(TabSourceWord(i == 5 ? -1 : i), sources[static_cast<size_t>(i)]);
    EXPECT_EQ(TabStateWord(i == 5 ? -1 : i), states[static_cast<size_t>(i)]);
  }
  const std::vector<std::string> statuses = {"normal",     "skipped",   "downloading",  "browsable",  "installing",
                                             "installed", "uninstalling", "uninstalled", ""};
  // Index 8 is the first past the eight known statuses and must give an empty word.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(AppStatusWord(i), statuses[static_cast<size_t>(i)]);
  EXPECT_EQ(AppStatusWord(-3), "");
}

TEST(WordTables, TabIndexFromNameTakesALeadingPartOfATabWord) {
  // Case is ignored and the name may be cut short, but not run on: "Set" gives 2, while
  // "settingsTab" falls back to 1. Where several words fit, as with "S" or the empty name,
  // scanning wins with 0.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"scanning", 0}, {"scan", 0},      {"", 0},         {"S", 0},      {"Set", 2},         {"SETTINGS", 2},
      {"util", 3},     {"utilities", 3}, {"Discovery", 4}, {"d", 4},      {"settingsTab", 1}, {"Scanning-results", 1},
      {"software", 1}, {"soft", 1},      {"xsettings", 1}, {"utilitiesx", 1}};
  for (const auto& [name, tab] : cases) EXPECT_EQ(TabIndexFromName(name), tab) << name;
}

TEST(WordTables, LeadingIntegerReadsAsAtoiDoes) {
  // Reading skips leading white space, takes one sign and stops at the first non-digit, so "1e5"
  // gives 1 and "0x10" gives 0. Values out of range are held at the nearest limit: 2147483648
  // gives INT32_MAX.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"42", 42},          {" 7x", 7},           {"\t\n-12", -12},     {"+5", 5},
      {"abc", 0},          {"", 0},              {"-", 0},             {"12 34", 12},
      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN}, {"1e5", 1}, {"0x10", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingInteger(text), value) << text;
}

TEST(WordTables, IdListsSplitAtCommas) {
  // Empty parts are dropped, but a part without digits counts as 0: "12,,15" gives two ids, "1, 2
  // ,x" gives 1, 2 and 0.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"12,,15", {12, 15}}, {"abc", {0}}, {"", {}}, {" 7x", {7}}, {",,,", {}}, {",3,", {3}}, {"1, 2 ,x", {1, 2, 0}}};
  for (const auto& [text, ids] : cases) EXPECT_EQ(ParseIdList(text), ids) << text;
}

TEST(WordTables, IdListsOfAnyLength) {
  std::string text;
  std::vector<int32_t> ids;
  for (int32_t i = 1000; i < 1300; ++i) {
    text += (text.empty() ? "" : ",") + std::to_string(i);
    ids.push_back(i);
  }
  // 300 four-digit ids and 299 commas make 1499 characters. The check keeps the text above 1024,
  // so a reader that cut it off there would lose ids and fail below.
  ASSERT_GT(text.size(), 1024u);
  EXPECT_EQ(ParseIdList(text), ids);
}

}  // namespace
}  // namespace page
