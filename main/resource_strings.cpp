/*
 * Reads the embedded file of id, tab and text lines into a map once, on the first lookup, and
 * answers later lookups from that map.
 */
#include "resource_strings.h"

#include <QFile>
#include <map>
#include <sstream>

namespace shell {
namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    // The escaped character is consumed here, so \\n stays a backslash and a letter n; an unknown
    // escape gives just its second character.
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
  }
  return out;
}

std::map<int, std::string> loadTable() {
  std::map<int, std::string> table;
  QFile file(":/strings.txt");
  if (!file.open(QIODevice::ReadOnly)) return table;
  std::istringstream lines(file.readAll().toStdString());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    // Only the first tab splits the line, and a repeated id keeps its last text.
    table[std::stoi(line.substr(0, tab))] = unescape(line.substr(tab + 1));
  }
  return table;
}

}  // namespace

std::string LoadResourceString(int id) {
  static const std::map<int, std::string> table = loadTable();
  const auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace shell
