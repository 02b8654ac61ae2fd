#include "browser/browser_process.h"

#include <QWebEngineUrlScheme>
#include <cstdlib>
#include <sstream>

#include "page/kiv_bridge.h"

namespace browser {
namespace {

constexpr char kChromiumFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

}  // namespace

void RegisterProgramScheme() {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(std::string(page::kProgramScheme)));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Qt WebEngine takes its switches either from QTWEBENGINE_CHROMIUM_FLAGS or,
// when that is not set, from the arguments; the variable's switches (split at
// blanks, as Qt splits them) join the program's own in the arguments.
std::vector<std::string> PrepareBrowserProcess(const std::string& program, const ChromiumSetup& setup) {
  for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> arguments{program, "--webEngineArgs"};
  if (const char* given = std::getenv(kChromiumFlagsVariable)) {
    std::istringstream words(given);
    for (std::string word; words >> word;) arguments.push_back(word);
    ::unsetenv(kChromiumFlagsVariable);
  }
  arguments.insert(arguments.end(), setup.flags.begin(), setup.flags.end());
  return arguments;
}

}  // namespace browser
