// Version resources and icons: a program file read whole as Windows' version
// calls read it, its small icon extracted, and a VS_VERSIONINFO tree queried
// directly. Every answer lies inside the data, and texts end at their first
// null.
#include "fuzz_support.h"
#include "platform/version_info.h"
#include "inventory/version_resource.h"
#include "platform/file_icon.h"
#include "platform/files.h"

namespace {

void Query(const VersionInfoBlock& block) {
  const std::string& bytes = block.bytes();
  for (const wchar_t* path : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo",
                              L"\\StringFileInfo\\040904b0\\ProductVersion", L"\\StringFileInfo\\040904E4\\FileVersion"}) {
    if (const auto value = block.QueryBinary(path)) {
      fuzzing::Check(value->data() >= bytes.data() && value->data() + value->size() <= bytes.data() + bytes.size(),
                     "a binary value lies inside the resource");
    }
    if (const auto text = block.QueryText(path)) {
      fuzzing::Check(text->find(L'\0') == std::wstring::npos, "a text ends at its null");
    }
    block.HasBlock(path);
    block.FirstChildKey(path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzing::Text(data, size);
  Query(VersionInfoBlock(std::string(input)));

  const std::wstring path = L"C:\\fuzz.exe";
  if (!plat::WriteFileAtomic(path, input)) return 0;
  const VersionInfoRead read = ReadVersionInfo(path);
  fuzzing::Check((read.error == 0) == read.block.has_value(), "a read gives information or an error");
  if (read.block) Query(*read.block);
  VersionResourceInfo info;
  info.ReadFromFile(path);
  if (const auto icon = plat::ExtractSmallIcon(path)) {
    fuzzing::Check(icon->width > 0 && icon->height > 0 && !icon->image.empty(), "an icon has a size and an image");
  }
  return 0;
}
