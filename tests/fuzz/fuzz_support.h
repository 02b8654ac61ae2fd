// What the fuzz targets share: a check that ends the run as a crash (so the
// fuzzer keeps the input that broke a rule), the input as text, and a
// temporary machine root for the parsers that read the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>


namespace fuzzing {

inline void Check(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Every target runs on a machine root in a temporary folder, installed
// before the first input (fuzz_root.cpp): nothing reaches the real home.

}  // namespace fuzzing
