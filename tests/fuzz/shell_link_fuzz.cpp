// A .lnk file: no decoded text holds a null (Windows reads each as far as
// its first one), and a decoded link that can be written again decodes to
// the same fields.
#include "fuzz_support.h"
#include "platform/shell_link.h"

namespace {

bool HasNull(const plat::ShellLink& link) {
  for (const std::wstring* text : {&link.target, &link.arguments, &link.workingFolder, &link.description,
                                   &link.relativePath, &link.iconLocation}) {
    if (text->find(L'\0') != std::wstring::npos) return true;
  }
  return false;
}

bool Same(const plat::ShellLink& a, const plat::ShellLink& b) {
  return a.target == b.target && a.arguments == b.arguments && a.workingFolder == b.workingFolder &&
         a.description == b.description && a.relativePath == b.relativePath && a.iconLocation == b.iconLocation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring folder = L"C:\\users\\Public\\Desktop";
  const auto link = plat::DecodeShellLink(fuzzing::Text(data, size), folder);
  if (!link) return 0;
  fuzzing::Check(!HasNull(*link), "no decoded text holds a null");
  const auto bytes = plat::EncodeShellLink(*link);
  if (!bytes) return 0;
  const auto again = plat::DecodeShellLink(*bytes, folder);
  fuzzing::Check(again.has_value(), "a written link decodes");
  fuzzing::Check(Same(*again, *link), "a written link decodes to the same fields");
  return 0;
}
