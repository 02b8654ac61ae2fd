/*
 * Splits a pretended server between two processes: a forked child that holds the lock and echoes
 * bytes, and this object, which keeps both hives as text. The constructor prepares the server
 * folder, reads the hives, forks, and registers itself for hand-overs once the child reports the
 * lock. HandOver and Change parse a hive's text, apply changes and serialize it back; the files
 * change when Save writes them. End lets the child go, and the destructor then restores the
 * earlier hand-over.
 */
#include "support/wineserver_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

std::string readFile(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

// Writes beside the file and renames over it, so a reader finds the old hive or the new one, not a
// part. The temporary stream closes at the end of its statement, before the rename.
void writeFile(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".standin";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temp, file);
}

// In the child: only system calls from here on. Holds the server's lock
// until the parent closes the command pipe, and answers each hand-over's
// byte with the same byte. Like the real server, it is named "wineserver"
// and works in its folder.
[[noreturn]] void serve(const std::string& folder, int command, int answer) {
  ::prctl(PR_SET_NAME, "wineserver");
  const int lock = ::chdir(folder.c_str()) == 0 ? ::open("lock", O_RDWR | O_CREAT, 0600) : -1;
  // A lock of this kind belongs to the process that takes it and does not pass through fork, so
  // the child takes it itself. It covers the file's first byte.
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  hold.l_len = 1;
  const char ready = lock >= 0 && ::fcntl(lock, F_SETLK, &hold) == 0 ? 'r' : 'f';
  if (::write(answer, &ready, 1) != 1 || ready != 'r') _exit(1);
  char c = 0;
  while (::read(command, &c, 1) == 1)
    if (::write(answer, &c, 1) != 1) _exit(1);
  _exit(0);
}

}  // namespace

WineserverStandIn::WineserverStandIn(const fs::path& prefix) : prefix_(prefix) {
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
  // Built before the fork, because the child is to make nothing but system calls.
  const std::string folder = (serverRoot_ / name).string();
  system_ = readFile(prefix / "system.reg");
  user_ = readFile(prefix / "user.reg");
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the pipe ends out of programs started later; an inherited write end would
  // keep the child's read from ending when the parent closes its own.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  child_ = ::fork();
  if (child_ == 0) {
    ::close(toChild[1]);  // so that the parent's close ends the child
    ::close(fromChild[0]);
    serve(folder, toChild[0], fromChild[1]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  command_ = toChild[1];
  answer_ = fromChild[0];
  char ready = 0;
  if (child_ < 0 || ::read(answer_, &ready, 1) != 1 || ready != 'r') throw std::runtime_error("stand-in did not start");
  // Registered last, so no hand-over arrives before the child holds the lock.
  previous_ = plat::SetWineserverHandOver(this);
}

// The child answers the hand-over's byte (an earlier one's late answer is
// passed over) unless the time is over first. Then each change is made as
// the hand-over program makes it, a guarded one only where the value still
// holds what it held.
plat::HandOverAnswer WineserverStandIn::HandOver(const fs::path& prefix, plat::HiveId hive,
                                                 const plat::HeldChanges& burst, const plat::HandOverTime& time) {
  using plat::ChangeFate;
  plat::HandOverAnswer answered{std::vector<ChangeFate>(burst.size(), ChangeFate::kFailed), L"the stand-in refused"};
  if (child_ <= 0 || prefix != prefix_) return answered;
  const unsigned char asked = ++asked_;
  if (::write(command_, &asked, 1) != 1) return answered;
  // Starts at a number other than the one asked, so the loop is entered; 255 + 1 wraps to 0. If
  // request 5 timed out and 6 is now asked, a late 5 is read and passed over until 6 comes.
  for (unsigned char answer = asked + 1; answer != asked;) {
    pollfd wait{answer_, POLLIN, 0};
    // Short waits let a stop request be noticed within about 20 ms.
    const auto left = std::min(time.Left(), std::chrono::milliseconds(20));
    if (time.Stopped() || time.Left() == std::chrono::milliseconds(0))
      return {std::vector<ChangeFate>(burst.size(), ChangeFate::kUnanswered), L"the stand-in did not answer in time"};
    if (::poll(&wait, 1, static_cast<int>(left.count())) == 1 && ::read(answer_, &answer, 1) != 1) return answered;
  }
  auto tree = plat::RegHive::Parse(copyOf(hive));
  if (!tree) return answered;
  answered.fates.clear();
  answered.why.clear();
  burst.ForEach([&](const plat::HeldChange& change) {
    const plat::RegKey* key = tree->Find(change.key);
    const bool ofValue = change.kind == plat::HeldChange::Kind::SetValue || change.kind == plat::HeldChange::Kind::DeleteValue;
    // Judged before ApplyChange touches the tree, so the answer is about the value as the change
    // found it. A missing key counts as a missing value.
    const plat::GuardAnswer guard = ofValue ? plat::CheckGuard(change, key ? key->FindValue(change.name) : nullptr)
                                            : plat::GuardAnswer::kMake;
    plat::ApplyChange(change, *tree, 1700000000);
    answered.fates.push_back(guard == plat::GuardAnswer::kMake          ? ChangeFate::kMade
                             : guard == plat::GuardAnswer::kHeldAlready ? ChangeFate::kHeldAlready
                                                                        : ChangeFate::kLaterStands);
  });
  copyOf(hive) = tree->Serialize();
  ++handOvers_;
  return answered;
}

void WineserverStandIn::Pause() {
  if (child_ > 0) ::kill(child_, SIGSTOP);
}

void WineserverStandIn::Resume() {
  if (child_ > 0) ::kill(child_, SIGCONT);
}

void WineserverStandIn::Change(plat::HiveId hive, const plat::HeldChange& change) {
  auto tree = plat::RegHive::Parse(copyOf(hive));
  if (!tree) throw std::runtime_error("the stand-in's copy is no hive");
  plat::ApplyChange(change, *tree, 1700000000);
  copyOf(hive) = tree->Serialize();
}

void WineserverStandIn::Save() {
  if (child_ <= 0) return;
  writeFile(prefix_ / "system.reg", system_);
  writeFile(prefix_ / "user.reg", user_);
}

void WineserverStandIn::End() {
  if (child_ <= 0) return;
  // A stopped child would not notice the closed pipe, and waitpid would block.
  Resume();
  // Has to come while child_ is still set, since Save does nothing without a child, and before the
  // pipe closes, so that the files are written under the lock.
  Save();
  ::close(command_);
  int status = 0;
  ::waitpid(child_, &status, 0);
  ::close(answer_);
  // Makes a second End, such as the destructor's, do nothing.
  child_ = -1;
}

WineserverStandIn::~WineserverStandIn() {
  End();
  plat::SetWineserverHandOver(previous_);
  std::error_code ec;
  fs::remove_all(serverRoot_, ec);
}

}  // namespace testing_support
