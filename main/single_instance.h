// One instance per machine root and user: the lock "Kiv2SingleInstanceSemaphore"
// (a lock file in the machine root, released by the system when a process
// dies) and a local socket of the same name, by which a later start knocks
// on the running instance. The knock carries only "come to the front"; the
// running instance answers whether it is handing over to the newcomer (a
// restart as administrator), with its process id, and then the newcomer
// waits for the lock until that process has ended.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace shell {

class SingleInstanceMutex final : public QObject {
 public:
  // Runs on the main thread when a later start knocks; returns true when this
  // instance hands over to it.
  using KnockHandler = std::function<bool()>;

  explicit SingleInstanceMutex(const std::filesystem::path& machineRoot);
  ~SingleInstanceMutex() override;

  // True when this process holds the lock (and listens for knocks). False
  // when another instance runs: it has then been asked to come to the front.
  bool Acquire();
  void SetKnockHandler(KnockHandler handler) { onKnock_ = std::move(handler); }
  void Release();

 private:
  // Knocks on the running instance; its process id when it hands over.
  std::optional<qint64> KnockOnRunningInstance();
  bool WaitForHandover(qint64 pid);
  void Listen();
  void Answer(QLocalSocket* socket);

  QLockFile lock_;
  QString serverName_;
  std::unique_ptr<QLocalServer> server_;
  KnockHandler onKnock_;
};

}  // namespace shell
