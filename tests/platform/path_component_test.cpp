// What counts as one component of a Windows path and of a host path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/path_component.h"
#include "platform/text.h"

namespace {

TEST(PathComponent, OneComponentOfEachKindOfPath) {
  const struct {
    std::wstring_view name;
    bool windows;  // one component of a Windows path
    bool host;     // one component of a host path (the same text, UTF-8)
  } cases[] = {
      {L"tool.exe", true, true},     {L"Café.exe", true, true},   {L"...", true, true},
      {L".hidden", true, true},      {L"a..b", true, true},        {L"", false, false},
      {L".", false, false},          {L"..", false, false},        {L"bin\\tool.exe", false, true},
      {L"bin/tool.exe", false, false}, {L"tool.exe\\", false, true}, {L"/", false, false},
      {L"\\", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::toUtf8(c.name));
    EXPECT_EQ(plat::IsOneComponent(c.name), c.windows);
    const std::string host = plat::toUtf8(c.name);
    EXPECT_EQ(plat::IsOneComponent(std::string_view(host)), c.host);
  }
}

}  // namespace
