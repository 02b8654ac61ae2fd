// A small client of Chromium's remote-debugging protocol (CDP): it finds the
// page among the debugging targets over HTTP and talks to it over a
// WebSocket of its own. Every wait is bounded; a failure throws.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace e2e {

class CdpClient {
 public:
  using TargetFilter = std::function<bool(const QJsonObject& target)>;

  // Connects to the first page target that `filter` accepts, waiting up to
  // `timeout` for it to appear.
  static std::unique_ptr<CdpClient> Connect(int port, const TargetFilter& filter, std::chrono::milliseconds timeout);
  // The page targets the debugging server lists now (empty when it does not
  // answer).
  static std::vector<QJsonObject> Targets(int port);

  ~CdpClient();

  // Sends one command and returns its result.
  QJsonObject Call(const std::string& method, const QJsonObject& params = {});
  // Evaluates the expression in the page (promises awaited) and returns its
  // value; throws when the expression throws.
  QJsonValue Evaluate(const std::string& expression);

 private:
  explicit CdpClient(int fd) : fd_(fd) {}
  void SendText(const std::string& text);
  std::string ReceiveText(std::chrono::steady_clock::time_point deadline);
  void ReadExactly(char* data, size_t size, std::chrono::steady_clock::time_point deadline);

  int fd_;
  int nextId_ = 1;
};

}  // namespace e2e
