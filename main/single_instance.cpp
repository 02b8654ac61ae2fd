#include "single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace shell {
namespace {

constexpr char kLockName[] = "Kiv2SingleInstanceSemaphore";
constexpr int kKnockTries = 20;
constexpr int kKnockRetryMs = 100;
constexpr int kAnswerWaitMs = 3000;
// How often a newcomer looks again whether the instance handing over has
// ended.
constexpr int kHandoverPollMs = 200;

const QByteArray kKnock = "raise\n";
const QByteArray kHandingOver = "restarting ";  // followed by the process id and a line feed
const QByteArray kRaised = "ok\n";

bool processExists(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

QString lockPath(const std::filesystem::path& root) {
  return QString::fromStdString((root / (std::string(kLockName) + ".lock")).string());
}

// Local socket names live in one folder for the whole host: the name carries
// the machine root, so each root has its own instance.
QString serverName(const std::filesystem::path& root) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(root, ec);
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString((ec ? root : canonical).string()), QCryptographicHash::Sha1);
  return QString::fromLatin1(kLockName) + "-" + QString::fromLatin1(digest.toHex().left(16));
}

}  // namespace

SingleInstanceMutex::SingleInstanceMutex(const std::filesystem::path& machineRoot)
    : lock_(lockPath(machineRoot)), serverName_(serverName(machineRoot)) {
  // A lock is stale only when its process is gone, never by age.
  lock_.setStaleLockTime(0);
}

SingleInstanceMutex::~SingleInstanceMutex() { Release(); }

bool SingleInstanceMutex::Acquire() {
  if (!lock_.tryLock(0)) {
    const std::optional<qint64> handingOver = KnockOnRunningInstance();
    if (!handingOver || !WaitForHandover(*handingOver)) return false;
  }
  Listen();
  return true;
}

// The instance handing over ends in its own time (its stop may wait for a
// running request): the lock is waited for as long as that process lives,
// and once more after it has gone.
bool SingleInstanceMutex::WaitForHandover(qint64 pid) {
  while (processExists(pid))
    if (lock_.tryLock(kHandoverPollMs)) return true;
  return lock_.tryLock(0);
}

std::optional<qint64> SingleInstanceMutex::KnockOnRunningInstance() {
  QLocalSocket socket;
  for (int attempt = 0; attempt < kKnockTries; ++attempt) {
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(kKnockRetryMs)) break;
    QThread::msleep(kKnockRetryMs);  // the running instance may not listen yet
  }
  if (socket.state() != QLocalSocket::ConnectedState) return std::nullopt;
  socket.write(kKnock);
  socket.waitForBytesWritten(kAnswerWaitMs);
  if (!socket.canReadLine() && !socket.waitForReadyRead(kAnswerWaitMs)) return std::nullopt;
  const QByteArray answer = socket.readLine().trimmed();
  if (!answer.startsWith(kHandingOver.trimmed())) return std::nullopt;
  bool ok = false;
  const qint64 pid = answer.mid(kHandingOver.size()).toLongLong(&ok);
  return ok ? std::optional<qint64>(pid) : std::nullopt;
}

void SingleInstanceMutex::Listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(serverName_);  // left behind by an instance that died
  if (!server_->listen(serverName_)) {
    server_.reset();
    return;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Answer(socket); });
    }
  });
}

void SingleInstanceMutex::Answer(QLocalSocket* socket) {
  if (!socket->canReadLine()) return;
  if (socket->readLine() != kKnock) {
    socket->disconnectFromServer();
    return;
  }
  const bool handingOver = onKnock_ && onKnock_();
  socket->write(handingOver ? kHandingOver + QByteArray::number(QCoreApplication::applicationPid()) + "\n" : kRaised);
  socket->flush();
  socket->disconnectFromServer();
}

void SingleInstanceMutex::Release() {
  server_.reset();
  if (lock_.isLocked()) lock_.unlock();
}

}  // namespace shell

