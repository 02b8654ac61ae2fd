#include "platform/process_group.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host_file.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr size_t kStatLimit = 4096;

// From /proc/<pid>/stat: "pid (name) state ppid pgrp ...". The name may
// hold blanks and parentheses, so the fields are read after its last ')'.
bool runsInGroup(const fs::path& stat, int group) {
  const auto text = ReadRegularFile(stat, kStatLimit);
  if (!text) return false;
  const size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return false;
  char state = 0;
  int parent = 0, processGroup = 0;
  if (std::sscanf(text->c_str() + close + 2, "%c %d %d", &state, &parent, &processGroup) != 3) return false;
  return processGroup == group && state != 'Z' && state != 'X';
}

}  // namespace

bool ProcessGroupRuns(int group) {
  if (group <= 0) return false;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (runsInGroup(it->path() / "stat", group)) return true;
  }
  return false;
}

}  // namespace plat
