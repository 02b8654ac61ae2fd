// Running a helper program of ours on untrusted bytes, as a browser parses
// untrusted input in a utility process: a parser that may loop or ask for
// gigabytes on hostile bytes runs in a child, and the worst it can do is end
// that child.
//
// The helper is a host program that lies beside the module holding this
// layer (the cleaner plug-in's folder, a test program's folder), else beside
// the running program. It gets the bytes on its standard input (an in-memory
// file it may read and seek), writes its answer to its standard output, has
// no other file of ours open and no environment, and its standard error goes
// nowhere. Its first
// three arguments are its address-space bound in bytes, its CPU-time bound in
// seconds and our process id: it applies the bounds to itself before it
// reads a byte and dies with us (url_cache_reader/ does).
//
// Threads: any thread may run helpers, several at once. The call blocks its
// thread until the helper ends, its time is up or `cancelled` answers true
// (asked every few milliseconds); the helper is then killed and reaped. No
// lock is held while it waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct HelperLimits {
  std::chrono::milliseconds time{5000};  // wall-clock time, start to end
  size_t memoryBytes = size_t{128} << 20;  // its address space
  size_t outputBytes = size_t{64} << 20;   // what it may write
};

enum class HelperOutcome {
  kFinished,        // it ended by itself: exitCode and output hold
  kNotInstalled,    // no helper beside the module or the program
  kCannotStart,     // it could not be started
  kTimedOut,        // killed when its time was up
  kKilled,          // ended by a signal of its own (a crash, its CPU bound)
  kOutputTooLarge,  // killed when it wrote more than its bound
  kCancelled,       // killed because the caller asked
};

struct HelperResult {
  HelperOutcome outcome = HelperOutcome::kCannotStart;
  int exitCode = -1;
  std::string output;
  std::wstring detail;  // what happened, for a log line (empty when it finished)
};

// Where the helper named `program` is looked for first: beside the module
// that holds this layer.
std::filesystem::path HelperPath(std::string_view program);
// The helper named `program`: beside the module that holds this layer, else
// beside the running program; nullopt when neither has it (as a program).
std::optional<std::filesystem::path> FindHelper(std::string_view program);

// Whether the helper lies where RunHelper looks for it (a program file
// beside the module, else beside the running program).
bool HelperInstalled(std::string_view program);

// Runs the helper on `input` within the limits.
HelperResult RunHelper(std::string_view program, std::string_view input, const HelperLimits& limits,
                       const std::function<bool()>& cancelled = {});

// Runs another host program the same way, with a deadline: `argv[0]` is
// looked up on PATH when it names no folder; the program gets exactly
// `environment` ("NAME=value" each), `input` on its standard input, no
// other descriptor of ours, its standard error going nowhere, and runs in a
// process group of its own, which is killed whole when its time is up, it
// writes too much or `cancelled` answers true (what it started and left
// running once it ended by itself is left alone). It takes no bounds of
// its own: limits.memoryBytes is not used.
HelperResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        std::string_view input, const HelperLimits& limits,
                        const std::function<bool()>& cancelled = {});

// This process's environment ("NAME=value" each) with the variables, given
// the same way, set over it: what a child that is to see them gets.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables);

// The same for one of Wine's processes, with a UTF-8 character set whatever
// ours is: Wine reads its arguments and the host's file names in the
// locale's character set, so under LC_ALL=C (a service, cron, a bare SSH
// session) a path with a non-ASCII letter would not reach the program. A
// locale that is UTF-8 already is kept; otherwise LC_CTYPE (LC_ALL when
// that is set) becomes "C.UTF-8", and the language of messages stays.
std::vector<std::string> WineEnvironmentWith(std::vector<std::string> variables);

}  // namespace plat
