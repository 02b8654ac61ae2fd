// A .reg hive: whatever parses saves to a text that parses back to the
// same hive and saves to the same text again, also when it is made in the
// buffer of another text (the input's).
#include "fuzz_support.h"
#include "platform/reg_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto hive = plat::RegHive::Parse(fuzzing::Text(data, size));
  if (!hive) return 0;
  const std::string saved = hive->Serialize();
  const auto again = plat::RegHive::Parse(saved);
  fuzzing::Check(again.has_value(), "a saved hive parses");
  fuzzing::Check(again->Serialize() == saved, "a saved hive saves to the same text");
  fuzzing::Check(again->Serialize(std::string(fuzzing::Text(data, size))) == saved,
                 "a text made in another text's buffer is the same");
  fuzzing::Check(again->IsWin64() == hive->IsWin64(), "the architecture line stays");
  return 0;
}
