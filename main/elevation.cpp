#include "elevation.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace shell {
namespace {

QStringList toQt(const std::vector<std::string>& arguments) {
  QStringList list;
  for (const auto& argument : arguments) list << QString::fromStdString(argument);
  return list;
}

// pkexec clears the environment: what the new process needs is passed on.
QStringList passedEnvironment(const std::filesystem::path& machineRoot) {
  QStringList assignments{QStringLiteral("WINEPREFIX=") + QString::fromStdString(machineRoot.string()),
                          QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) assignments << QString::fromLatin1(name) + "=" + QString::fromLocal8Bit(value);
  }
  return assignments;
}

}  // namespace

bool StartElevated(const std::vector<std::string>& arguments, const std::filesystem::path& machineRoot) {
  const QString program = QCoreApplication::applicationFilePath();
  if (::geteuid() == 0) return QProcess::startDetached(program, toQt(arguments));
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) return false;
  QStringList command{QStringLiteral("env")};
  command << passedEnvironment(machineRoot) << program << toQt(arguments);
  return QProcess::startDetached(pkexec, command);
}

}  // namespace shell
