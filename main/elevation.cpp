/*
 * Gathers what a restart needs from the running process into an ElevationContext, lets
 * BuildElevatedCommand choose the command, and starts it detached, so the new instance does not
 * depend on this one staying alive.
 */
#include "elevation.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

#include "elevation_command.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace shell {

bool StartElevated(const std::vector<std::string>& arguments) {
  ElevationContext context;
  context.program = QCoreApplication::applicationFilePath().toStdString();
  context.arguments = arguments;
  context.machineRoot = plat::Root().path();
  context.userName = plat::toUtf8(plat::Root().userName());
  // The effective user id counts, and 0 is root; the program is then started directly, without
  // pkexec.
  context.haveFullRights = ::geteuid() == 0;
  // findExecutable returns an empty string when nothing is found, which BuildElevatedCommand takes
  // as no pkexec.
  context.pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec")).toStdString();
  context.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto command = BuildElevatedCommand(context);
  if (!command) return false;
  QStringList list;
  for (const auto& argument : command->arguments) list << QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(command->program), list);
}

}  // namespace shell
