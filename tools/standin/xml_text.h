// Text for the stand-in's XML answers.
#pragma once

#include <string>

namespace standin {

// The value with the characters XML gives meaning to escaped.
inline std::string XmlEscape(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace standin
