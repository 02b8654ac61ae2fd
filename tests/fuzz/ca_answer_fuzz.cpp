// The CA server's answer: any bytes either apply or are refused with the
// client's own error (ca_error), never another failure.
#include <exception>

#include "catalogue/caapi.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Caapi caapi;
  try {
    caapi.HandleAnswer(fuzzing::Text(data, size));
  } catch (const ca_error&) {
  } catch (const std::exception& e) {
    fuzzing::Check(false, e.what());
  }
  return 0;
}
