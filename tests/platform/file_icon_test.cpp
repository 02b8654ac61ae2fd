// The small icon of programs built at test time by MinGW-w64, their icons
// compiled in by windres from .ico files written here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_icon.h"
#include "platform/text.h"
#include "support/pe_builder.h"
#include "support/temp_root.h"

namespace {

using testing_support::Bitmap;
using testing_support::CompileProgram;
using testing_support::IconFile;

// Images within a case differ in colour, so the pixels alone show which image was picked.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080;

// Gives the program a resource section that holds no icon group, a different path from the empty
// script, which gives it no resources at all.
const char kVersionOnly[] = R"(
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
END
)";

}  // namespace

TEST(FileIcon, TheSmallImageOfTheFirstIconGroup) {
  const struct {
    const char* what;
    std::string script;
    // File name and bytes of each .ico; the names must match those quoted in the script.
    std::vector<std::pair<std::string, std::string>> icons;
    int size;  // 0: no icon
    uint16_t bitCount;
    uint32_t colour;
  } cases[] = {
      {"the 16x16 image of a group that holds larger ones",
       "1 ICON \"a.ico\"\n",
       {{"a.ico", IconFile({{48, 32, kRed}, {32, 32, kGreen}, {16, 32, kBlue}})}},
       16, 32, kBlue},
      {"of two 16x16 images the one with more colours",
       "1 ICON \"a.ico\"\n",
       {{"a.ico", IconFile({{16, 24, kRed}, {16, 32, kGreen}})}},
       16, 32, kGreen},
      {"without a 16x16 image, the nearest size",
       "1 ICON \"a.ico\"\n",
       {{"a.ico", IconFile({{48, 32, kRed}, {32, 32, kGreen}})}},
       32, 32, kGreen},
      {"ids in ascending order: the lowest is index 0",
       "7 ICON \"a.ico\"\n3 ICON \"b.ico\"\n",
       {{"a.ico", IconFile({{16, 32, kRed}})}, {"b.ico", IconFile({{16, 32, kBlue}})}},
       16, 32, kBlue},
      {"a named group comes before the numbered ones",
       "1 ICON \"a.ico\"\nZAPP ICON \"b.ico\"\n",
       {{"a.ico", IconFile({{16, 32, kRed}})}, {"b.ico", IconFile({{16, 32, kGrey}})}},
       16, 32, kGrey},
      {"a program with resources but no icon", kVersionOnly, {}, 0, 0, 0},
      {"a program without resources", "", {}, 0, 0, 0},
  };
  testing_support::TempRoot root;
  // Every case overwrites the same path, so each answer has to come from the bytes there now.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = CompileProgram(c.script, c.icons);
    // Skips the whole test, not just this case.
    if (!program) GTEST_SKIP() << "MinGW-w64 is not installed";
    root.WriteFile(L"C:\\Downloads\\setup.exe", *program);
    const auto icon = plat::ExtractSmallIcon(L"C:\\Downloads\\setup.exe");
    if (c.size == 0) {
      EXPECT_EQ(icon, nullptr);
      continue;
    }
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, c.size);
    EXPECT_EQ(icon->height, c.size);
    EXPECT_EQ(icon->bitCount, c.bitCount);
    // Size and depth can't settle every case: with ids 7 and 3 both images are 16x16 at 32 bits,
    // and only blue against red shows that id 3 was taken.
    EXPECT_EQ(icon->image, Bitmap({c.size, c.bitCount, c.colour}));
  }
}

TEST(FileIcon, NoIconFromWhatIsNoProgram) {
  testing_support::TempRoot root;
  // The 600 zero bytes make the file long enough that it isn't refused merely for being short.
  root.WriteFile(L"C:\\Downloads\\setup.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  // Starts as a program does but ends after two bytes, so the rest of the header can't be read.
  root.WriteFile(L"C:\\Downloads\\short.exe", "MZ");
  // The last three are no readable file at all: a missing name, an existing folder and an empty
  // path. They too give null.
  for (const wchar_t* path : {L"C:\\Downloads\\setup.msi", L"C:\\Downloads\\short.exe", L"C:\\Downloads\\missing.exe",
                              L"C:\\Downloads", L""}) {
    EXPECT_EQ(plat::ExtractSmallIcon(path), nullptr) << plat::toUtf8(path);
  }
}
