// Version resources of images made by the MinGW resource compiler and linker,
// so that the reader is checked against a real toolchain's layout and not
// only against our own builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "inventory/version_resource.h"
#include "platform/text.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"

namespace {

using Fields = std::array<std::wstring, 7>;

const char kSeveralTables[] = R"(
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "1.2.3.4 us"
      VALUE "ProductVersion", "5.6"
      VALUE "ProductName", "Foo"
      VALUE "FileDescription", "Foo editor"
      VALUE "CompanyName", "Foo Inc."
    END
    BLOCK "040704B0"
    BEGIN
      VALUE "FileVersion", "1.2.3.4 de"
      VALUE "ProductVersion", "2011 Ausgabe"
      VALUE "ProductName", "Foo DE"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x407, 1200, 0x409, 1200
  END
END
)";

const char kMissingTranslation[] = R"(
1 VERSIONINFO
FILEVERSION 7,0,0,1
PRODUCTVERSION 0,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "041104b0"
    BEGIN
      VALUE "FileVersion", "7.0 ja"
      VALUE "ProductName", "Bar"
      VALUE "CompanyName", "Bar KK"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252
  END
END
)";

struct Case {
  const char* name;
  const char* rc;
  Fields expected;
};

const Case kCases[] = {
    {"the first translation's table, year-like product version replaced", kSeveralTables,
     {L"1.2.3.4", L"5.6.0.0", L"1.2.3.4 de", L"1.2.3.4 de", L"Foo DE", L"", L""}},
    {"a translation without its table: the first table", kMissingTranslation,
     {L"7.0.0.1", L"", L"7.0 ja", L"", L"Bar", L"", L"Bar KK"}},
};

// Returns the fields in the order in which kCases lists its expected texts; the two are compared
// by index, so they must change together.
Fields Read(const std::wstring& path) {
  VersionResourceInfo info;
  info.ReadFromFile(path);
  return {info.GetFixedFileVersion(), info.GetFixedProductVersion(), info.GetFileVersion(),
          info.GetProductVersion(),   info.GetProductName(),         info.GetFileDescription(),
          info.GetCompanyName()};
}

class ResourceScriptTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks PE32 (false) or PE32+ (true). A missing result becomes an empty string,
  // which both tests take as the sign to skip rather than fail.
  std::string Compile(const char* rc) {
    auto image = testing_support::CompileResourceScript(rc, GetParam());
    if (!image) return {};
    return *image;
  }
  const std::wstring kPath = L"C:\\Program Files\\Foo\\foo.exe";
  testing_support::TempRoot root_;
};

TEST_P(ResourceScriptTest, ReadsWhatTheToolsWrote) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string image = Compile(c.rc);
    if (image.empty()) GTEST_SKIP() << "binutils-mingw-w64 is not installed";
    root_.WriteFile(kPath, image);
    const Fields got = Read(kPath);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(plat::toUtf8(got[i]), plat::toUtf8(c.expected[i])) << "field " << i + 1;
    }
  }
}

// A cut copy may lose tables and choose another, but every field is empty or
// a prefix of a text the script holds; copies with bytes changed at random
// read nothing outside the file (the sanitizer builds check the reads).
TEST_P(ResourceScriptTest, DamagedCopies) {
  const std::string image = Compile(kSeveralTables);
  if (image.empty()) GTEST_SKIP() << "binutils-mingw-w64 is not installed";
  const std::wstring texts[] = {L"1.2.3.4",    L"5.6.0.0",  L"1.2.3.4 us",   L"5.6",
                                L"Foo editor", L"Foo Inc.", L"1.2.3.4 de", L"2011 Ausgabe",
                                L"Foo DE"};
  // An odd step makes the cuts fall on odd offsets too, in the middle of 16-bit characters and
  // fields.
  for (size_t length = 0; length < image.size(); length += 3) {
    root_.WriteFile(kPath, image.substr(0, length));
    for (const std::wstring& field : Read(kPath)) {
      // The empty string is a prefix of any text, so a lost field passes here without a check of
      // its own.
      const bool known = std::any_of(std::begin(texts), std::end(texts),
                                     [&](const std::wstring& t) { return t.starts_with(field); });
      EXPECT_TRUE(known) << length << ": " << plat::toUtf8(field);
    }
  }
  // The standard fixes the sequence of mt19937 for a given seed, so a failing round comes back on
  // the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Each round damages a new copy, so at most eight bytes differ from the image. The fields are
    // not compared, because a changed byte may lie inside a text.
    std::string copy = image;
    for (int flips = 0; flips < 8; ++flips) copy[random() % copy.size()] = static_cast<char>(random());
    root_.WriteFile(kPath, copy);
    Read(kPath);
  }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ResourceScriptTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PE32Plus" : "PE32"; });

}  // namespace
