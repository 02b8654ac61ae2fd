/*
 * Drives a browser page over the DevTools protocol, with a small WebSocket client written directly
 * on a loopback socket. Connect asks the HTTP target list for a page, upgrades a connection to it
 * and returns a client that owns the socket. Evaluate goes through Call, which sends one JSON
 * command and reads messages until the answer with its id arrives. Broken connections and missed
 * deadlines are thrown as std::runtime_error. Call discards the events it meets while waiting, so
 * a client handles one command at a time and must not be shared between threads.
 */
#include "cdp_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <random>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Bounds the handshake and each Call as a whole, not each single read.
constexpr auto kCallTimeout = std::chrono::seconds(20);

// The caller owns the returned descriptor. It is closed here only when the connection fails.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the debugging port");
  }
  return fd;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the browser into an error return, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the debugging connection broke while sending");
    done += static_cast<size_t>(n);
  }
}

// The handshake asks for 16 random bytes in base64, which makes 24 characters.
std::string randomKey() {
  std::random_device device;
  std::string raw(16, '\0');
  for (char& c : raw) c = static_cast<char>(device());
  return QByteArray::fromStdString(raw).toBase64().toStdString();
}

}  // namespace

std::vector<QJsonObject> CdpClient::Targets(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  client.set_read_timeout(2);
  std::vector<QJsonObject> pages;
  auto answer = client.Get("/json");
  // A browser that is not listening yet gives an empty list instead of an exception, so Connect
  // can go on polling while it starts.
  if (!answer || answer->status != 200) return pages;
  for (const QJsonValue& target : QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).array())
    if (target.toObject().value("type").toString() == "page") pages.push_back(target.toObject());
  return pages;
}

// The timeout covers only the search for a page; the handshake has a deadline of its own. The list
// is read before the clock is checked, so even a timeout of zero gets one try.
std::unique_ptr<CdpClient> CdpClient::Connect(int port, const TargetFilter& filter, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string path;
  while (path.empty()) {
    for (const QJsonObject& target : Targets(port)) {
      if (!filter(target)) continue;
      const std::string socketUrl = target.value("webSocketDebuggerUrl").toString().toStdString();
      const size_t slash = socketUrl.find('/', std::string("ws://").size());
      if (slash != std::string::npos) path = socketUrl.substr(slash);
      break;
    }
    if (!path.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("no matching page to debug");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int fd = connectLoopback(port);
  // The client takes the descriptor before anything else can throw, so its destructor closes the
  // socket if the handshake fails.
  std::unique_ptr<CdpClient> client(new CdpClient(fd));
  writeAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + randomKey() +
                   "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  const auto handshakeDeadline = std::chrono::steady_clock::now() + kCallTimeout;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    // Reads one byte at a time so as to stop exactly after the blank line; a larger read could
    // swallow the start of the first frame.
    client->ReadExactly(&c, 1, handshakeDeadline);
    head += c;
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("the debugging server refused the WebSocket");
  return client;
}

CdpClient::~CdpClient() { ::close(fd_); }

void CdpClient::ReadExactly(char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    // Worked out anew for each round, so data trickling in cannot stretch the deadline. Less than
    // a millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the debugging server did not answer in time");
    const ssize_t n = ::recv(fd_, data + done, size - done, 0);
    if (n <= 0) throw std::runtime_error("the debugging connection closed");
    done += static_cast<size_t>(n);
  }
}

// One masked text frame (a client must mask what it sends).
void CdpClient::SendText(const std::string& text) {
  std::string frame;
  // The final-fragment bit (0x80) with the text opcode (1).
  frame += static_cast<char>(0x81);
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else if (text.size() < 65536) {
    // The length takes one of three forms: in the second byte itself up to 125, or after the
    // marker 126 in two bytes, or after 127 in eight, highest byte first. 300 characters give FE
    // 01 2C, where FE is 126 with the mask bit.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t{text.size()} >> shift) & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  // The server undoes the masking with the same XOR, using the four mask bytes sent just before.
  for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  writeAll(fd_, frame);
}

// The next whole text message; pings are answered, other control frames
// skipped.
std::string CdpClient::ReceiveText(std::chrono::steady_clock::time_point deadline) {
  std::string message;
  for (;;) {
    unsigned char head[2];
    ReadExactly(reinterpret_cast<char*>(head), 2, deadline);
    const bool final = head[0] & 0x80;
    const int opcode = head[0] & 0x0F;
    uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
      unsigned char extended[8];
      const size_t bytes = length == 126 ? 2 : 8;
      ReadExactly(reinterpret_cast<char*>(extended), bytes, deadline);
      length = 0;
      // Puts the length together from its highest byte down: 01 2C gives 1 * 256 + 44 = 300.
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
    }
    std::string payload(length, '\0');
    // The payload is read before the opcode is looked at, so that a skipped frame still leaves the
    // stream at the start of the next header.
    if (length) ReadExactly(payload.data(), length, deadline);
    if (opcode == 0x8) throw std::runtime_error("the debugging server closed the WebSocket");
    if (opcode == 0x9) {
      std::string pong = "\x8A";
      // The payload of a control frame is at most 125 bytes, so its length always fits in this
      // byte.
      pong += static_cast<char>(0x80 | payload.size());
      // A mask of zeros leaves the payload as it is. The explicit count is needed because the
      // literal would otherwise end at its first zero byte.
      pong.append("\0\0\0\0", 4);
      pong += payload;
      writeAll(fd_, pong);
      continue;
    }
    if (opcode == 0xA) continue;
    // Fragments are gathered until one is marked final. Control frames may arrive between them and
    // leave the gathered text untouched.
    message += payload;
    if (final) return message;
  }
}

QJsonObject CdpClient::Call(const std::string& method, const QJsonObject& params) {
  const int id = nextId_++;
  QJsonObject command{{"id", id}, {"method", QString::fromStdString(method)}, {"params", params}};
  SendText(QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString());
  // Set once for the whole wait, so a steady flow of events cannot keep the call alive.
  const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  for (;;) {
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(ReceiveText(deadline))).object();
    if (answer.value("id").toInt() != id) continue;  // an event, or an older answer
    if (answer.contains("error"))
      throw std::runtime_error(method + " failed: " +
                               QJsonDocument(answer.value("error").toObject()).toJson().toStdString());
    return answer.value("result").toObject();
  }
}

// Returns the value as JSON and waits for a promise to settle first. An exception in the page is
// not an error of the protocol: Call returns normally, and it has to be looked for in the result.
QJsonValue CdpClient::Evaluate(const std::string& expression) {
  const QJsonObject result = Call("Runtime.evaluate", {{"expression", QString::fromStdString(expression)},
                                                       {"returnByValue", true},
                                                       {"awaitPromise", true}});
  if (result.contains("exceptionDetails"))
    throw std::runtime_error("the page threw: " +
                             QJsonDocument(result.value("exceptionDetails").toObject()).toJson().toStdString());
  const QJsonObject value = result.value("result").toObject();
  if (value.value("type").toString() == "undefined") return QJsonValue(QJsonValue::Undefined);
  return value.value("value");
}

}  // namespace e2e
