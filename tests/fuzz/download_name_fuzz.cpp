// Download file names from a server: what is left is one plain name that
// stays in its folder, and cleaning it again changes nothing.
#include "catalogue/download_file_name.h"
#include "fuzz_support.h"

namespace {

void CheckName(const std::string& name) {
  fuzzing::Check(!name.empty(), "a name is left");
  fuzzing::Check(name.size() <= kLongestFileName, "a name fits");
  fuzzing::Check(name.find_first_of("/\\\\:*?\"<>|") == std::string::npos, "a name has no path or reserved character");
  for (unsigned char c : name) fuzzing::Check(c >= 0x20, "a name has no control character");
  fuzzing::Check(name != "." && name != "..", "a name is no folder reference");
  fuzzing::Check(name.back() != '.' && name.back() != ' ', "a name ends in no dot or blank");
  fuzzing::Check(SanitizeFileName(name) == name, "a clean name stays as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzzing::Text(data, size));
  CheckName(SanitizeFileName(input));
  const std::string fromUrl = FileNameFromUrl(input);
  fuzzing::Check(fromUrl.find('/') == std::string::npos, "a URL's name is one segment");
  CheckName(SanitizeFileName(fromUrl));
  return 0;
}
