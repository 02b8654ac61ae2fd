#include "support/wineserver_standin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

struct Copy {
  std::string path;
  std::string temp;
  std::string text;
};

std::string readFile(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

// In the child: only system calls from here on.
void writeCopies(const Copy* copies, int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = ::open(copies[i].temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) continue;
    const ssize_t written = ::write(fd, copies[i].text.data(), copies[i].text.size());
    ::close(fd);
    if (written == static_cast<ssize_t>(copies[i].text.size())) ::rename(copies[i].temp.c_str(), copies[i].path.c_str());
  }
}

[[noreturn]] void serve(const std::string& lockFile, const Copy* copies, int count, int command, int answer) {
  const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  hold.l_len = 1;
  const char ready = lock >= 0 && ::fcntl(lock, F_SETLK, &hold) == 0 ? 'r' : 'f';
  if (::write(answer, &ready, 1) != 1 || ready != 'r') _exit(1);
  char c = 0;
  while (::read(command, &c, 1) == 1 && c == 's') {
    writeCopies(copies, count);
    if (::write(answer, &c, 1) != 1) break;
  }
  writeCopies(copies, count);
  _exit(0);
}

}  // namespace

WineserverStandIn::WineserverStandIn(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) throw std::runtime_error("no prefix to serve");
  std::string pattern = (fs::temp_directory_path() / "quenlo-wineserver-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the server root");
  serverRoot_ = pattern;
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  fs::create_directories(serverRoot_ / name);
  fs::remove(prefix / "wineserver");
  std::ofstream(prefix / "wineserver") << serverRoot_.filename().string() << "\n";
  const std::string lockFile = (serverRoot_ / name / "lock").string();
  Copy copies[2];
  int n = 0;
  for (const char* hive : {"system.reg", "user.reg"})
    copies[n++] = Copy{(prefix / hive).string(), (prefix / hive).string() + ".standin", readFile(prefix / hive)};
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  child_ = ::fork();
  if (child_ == 0) {
    ::close(toChild[1]);  // so that the parent's close ends the child
    ::close(fromChild[0]);
    serve(lockFile, copies, n, toChild[0], fromChild[1]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  command_ = toChild[1];
  answer_ = fromChild[0];
  char ready = 0;
  if (child_ < 0 || ::read(answer_, &ready, 1) != 1 || ready != 'r') throw std::runtime_error("stand-in did not start");
}

void WineserverStandIn::Save() {
  char c = 's';
  if (::write(command_, &c, 1) != 1 || ::read(answer_, &c, 1) != 1) throw std::runtime_error("stand-in is gone");
}

void WineserverStandIn::End() {
  if (child_ <= 0) return;
  ::close(command_);
  int status = 0;
  ::waitpid(child_, &status, 0);
  ::close(answer_);
  child_ = -1;
}

WineserverStandIn::~WineserverStandIn() {
  End();
  std::error_code ec;
  fs::remove_all(serverRoot_, ec);
}

}  // namespace testing_support
