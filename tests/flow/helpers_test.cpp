/*
 * Pins the results of free helper functions for paths, command lines, text conversion, whole
 * files, versions and text widths. Most tests run a table of inputs through one or more helpers
 * and print the failing input. Tests that need files, the module folder or the registry create a
 * TempRoot first and work inside it. A small font class with fixed widths stands behind the width
 * test.
 */
#include "base/helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {
constexpr wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
}

TEST(Helpers, ExtensionRules) {
  const struct {
    std::wstring path;
    int found;
    // The text after the last dot that follows the last backslash, in its own case. A forward
    // slash does not separate, so C:/dir.d/file gives d/file. A dot that opens the whole path does
    // not count: .profile has no extension, yet C:\a\.profile has one.
    std::wstring extension;  // GetExtension's
    // Case is ignored and a single closing quote is tolerated: EXE" counts, exe"" does not.
    // Besides exe, the extensions msi, msp and lnk count as well.
    bool executable;         // IsExecutable's (the shell's rule)
  } cases[] = {
      {L"C:\\dir.d\\file", 0, L"", false},
      {L"file.", 1, L"", false},
      {L".profile", 0, L"", false},
      {L"", 0, L"", false},
      {L"C:\\a\\.profile", 1, L"profile", false},
      {L"archive.tar.gz", 1, L"gz", false},
      {L"C:\\Program Files\\App\\setup.EXE", 1, L"EXE", true},
      {L"\"x.EXE\"", 1, L"EXE\"", true},
      {L"\"x.exe\"\"", 1, L"exe\"\"", false},
      {L"a.exe /S", 1, L"exe /S", false},
      {L"C:\\a.b c\\file", 0, L"", false},
      {L"C:\\My Setups\\a.msi", 1, L"msi", true},
      {L"patch.Msp", 1, L"Msp", true},
      {L"Quenlo.lnk", 1, L"lnk", true},
      {L"readme.txt", 1, L"txt", false},
      {L"C:/dir.d/file", 1, L"d/file", false},
      {L"C:\\dir.exe\\file", 0, L"", false},
  };
  for (const auto& c : cases) {
    // The marker shows that GetExtension leaves its output alone when it returns 0. For "file." it
    // returns 1 and sets an empty text instead.
    std::wstring ext = L"untouched";
    EXPECT_EQ(GetExtension(c.path, ext), c.found) << plat::toUtf8(c.path);
    EXPECT_EQ(ext, c.found ? c.extension : L"untouched") << plat::toUtf8(c.path);
    // This form gives an empty text both for no dot and for a dot at the end, so it cannot tell
    // the two apart.
    EXPECT_EQ(GetExtensionText(c.path), c.extension) << plat::toUtf8(c.path);
    EXPECT_EQ(IsExecutable(c.path), c.executable) << plat::toUtf8(c.path);
  }
  EXPECT_TRUE(IsShortcutFile(L"C:\\Startup\\Quenlo.LNK"));
  EXPECT_FALSE(IsShortcutFile(L"C:\\Startup\\Quenlo.lnk.txt"));
  EXPECT_TRUE(IsExecutableFile(L"C:\\App\\APP.Exe"));
  // Narrower than IsExecutable, for which an msi file counts.
  EXPECT_FALSE(IsExecutableFile(L"C:\\App\\setup.msi"));
}

TEST(Helpers, BalancedContent) {
  // The content runs from the first opening brace outside quotes to its match. In {a{b}c}d the
  // depth goes 1, 2, 1, 0, which ends the result before d. Quoted braces do not count and the
  // quotes stay in the result; an apostrophe inside double quotes opens nothing. Without a match
  // the rest of the text is returned, and without an opening brace the whole text.
  const struct {
    std::string text;
    std::string braces;
  } cases[] = {
      {"{a{b}c}d", "a{b}c"},
      {"x{\"}\"}y", "\"}\""},
      {"x{'}'}y", "'}'"},
      {"'{' {inner}", "inner"},
      {"\"it's\" {v}", "v"},
      {"a}b{c}", "c"},
      {"{unclosed {nested}", "unclosed {nested}"},
      {"no braces", "no braces"},
      {"", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCBraceContent(c.text), c.braces) << c.text;
  // The same rules with parentheses: the inner pair is kept, and the text before and after the
  // outer pair is dropped.
  EXPECT_EQ(GetParenContent("MsiExec.exe (x (y) z) tail"), "x (y) z");
  EXPECT_EQ(GetParenContent("f(\")\")"), "\")\"");
  EXPECT_EQ(GetParenContent("none"), "none");
}

TEST(Helpers, InstallerCommands) {
  // An msi path moves into the switches and msiexec.exe takes its place. The path goes right after
  // a /i that stands alone, in either case; otherwise "/i path" is put in front. The /i inside
  // /instlog or C:/inst does not count. A path with spaces is quoted once, even if it came quoted.
  // An exe keeps its switches, /i included.
  const struct {
    std::wstring path, switches;
    std::wstring newPath, newSwitches;
  } cases[] = {
      {L"C:\\My Setups\\a.msi", L"", L"msiexec.exe", L"/i \"C:\\My Setups\\a.msi\" "},
      {L"C:\\Setups\\a.msi", L"/i /qn", L"msiexec.exe", L"/i C:\\Setups\\a.msi /qn"},
      {L"C:\\Setups\\a.MSI", L"/qn /I", L"msiexec.exe", L"/qn /I C:\\Setups\\a.MSI"},
      {L"C:\\Setups\\a.msi", L"TARGETDIR=C:/inst", L"msiexec.exe", L"/i C:\\Setups\\a.msi TARGETDIR=C:/inst"},
      {L"C:\\Setups\\a.msi", L"/instlog x /i", L"msiexec.exe", L"/instlog x /i C:\\Setups\\a.msi"},
      {L"\"C:\\My Setups\\a.msi\"", L"/qn", L"msiexec.exe", L"/i \"C:\\My Setups\\a.msi\" /qn"},
      {L"C:\\My Setups\\setup.exe", L"/S", L"\"C:\\My Setups\\setup.exe\"", L"/S"},
      {L"C:\\Setups\\setup.exe", L"/i", L"C:\\Setups\\setup.exe", L"/i"},
  };
  for (const auto& c : cases) {
    // Both arguments are rewritten in place, so the call gets copies and the failure messages can
    // still show the input.
    std::wstring path = c.path, switches = c.switches;
    ConditionPathAndSwitches(path, switches);
    EXPECT_EQ(path, c.newPath) << plat::toUtf8(c.path) << " " << plat::toUtf8(c.switches);
    EXPECT_EQ(switches, c.newSwitches) << plat::toUtf8(c.path) << " " << plat::toUtf8(c.switches);
  }
}

TEST(Helpers, NarrowTextIsUtf8) {
  // In the third case the c after \xA9 is written \x63, because a hex escape would take a plain c
  // as one more digit. The last case gives its length, 3 + 1 + 6 = 10, since a literal alone would
  // end at the zero.
  const struct {
    std::wstring wide;
    std::string narrow;
  } cases[] = {
      {L"", ""},
      {L"plain ASCII", "plain ASCII"},
      {L"C:\\Users\\Zoë\\Téléchargements", "C:\\Users\\Zo\xC3\xAB\\T\xC3\xA9l\xC3\xA9\x63hargements"},
      {L"日本語", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {L"emoji 😀", "emoji \xF0\x9F\x98\x80"},
      {std::wstring(L"nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws2s(c.wide), c.narrow);
    // The view carries its length, so the text with a zero inside comes back whole.
    EXPECT_EQ(s2ws(std::string_view(c.narrow)), c.wide);
    EXPECT_EQ(s2ws(ws2s(c.wide)), c.wide);
  }
  EXPECT_EQ(s2ws("Zo\xC3\xAB"), L"Zoë");
  // A null pointer is accepted and reads as an empty text.
  EXPECT_EQ(s2ws(static_cast<const char*>(nullptr)), L"");
}

TEST(Helpers, BestName) {
  // The sources are tried in order: two known targets with fixed names, then the shortcut, the
  // fallback and finally the target's file name. The first row gives Internet Explorer although a
  // shortcut and a fallback are there too. From the shortcut's file name, .lnk and a leading
  // "Shortcut to " are dropped in any case.
  const struct {
    std::wstring target, shortcut, fallback, name;
  } cases[] = {
      {L"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE", L"C:\\x\\Shortcut to Foo.lnk", L"Fb",
       L"Internet Explorer"},
      {L"C:\\Program Files\\Outlook Express\\msimn.exe", L"", L"", L"Outlook Express"},
      {L"C:\\App\\foo.exe", L"C:\\Start\\Shortcut to Foo.lnk", L"Fallback", L"Foo"},
      {L"C:\\App\\foo.exe", L"C:\\Start\\SHORTCUT TO Bar.LNK", L"", L"Bar"},
      {L"C:\\App\\foo.exe", L"C:\\Start\\Plain Name.lnk", L"", L"Plain Name"},
      {L"C:\\App\\foo.exe", L"", L"Fallback", L"Fallback"},
      {L"C:\\App\\foo.exe", L"", L"", L"foo.exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetBestName(c.target, c.shortcut, c.fallback), c.name) << plat::toUtf8(c.target);
}

TEST(Helpers, FullPathsFoldersAndFileNames) {
  TempRoot t;
  const std::wstring module = L"C:\\Program Files\\Kestrane\\Quenlo\\";
  // The rows with relative paths build on this folder: x.txt is resolved against the module, and
  // ..\x.txt against the folder above it.
  ASSERT_EQ(plat::ModuleFolder(), module);
  const struct {
    // Slashes become single backslashes, dot segments are resolved and a trailing backslash stays.
    // Climbing stops at the drive: C:\..\..\x gives C:\x. As dir keeps its backslash, dir followed
    // by file equals full in every row.
    std::wstring path, full, dir, file;
  } cases[] = {
      {L"C:\\a\\b\\c.txt", L"C:\\a\\b\\c.txt", L"C:\\a\\b\\", L"c.txt"},
      {L"C:\\a\\..\\b\\.\\c", L"C:\\b\\c", L"C:\\b\\", L"c"},
      {L"C:/a//b/c", L"C:\\a\\b\\c", L"C:\\a\\b\\", L"c"},
      {L"C:\\a\\b\\", L"C:\\a\\b\\", L"C:\\a\\b\\", L""},
      {L"C:\\..\\..\\x", L"C:\\x", L"C:\\", L"x"},
      {L"C:\\", L"C:\\", L"C:\\", L""},
      {L"\\\\server\\share\\dir\\f.txt", L"\\\\server\\share\\dir\\f.txt", L"\\\\server\\share\\dir\\", L"f.txt"},
      {L"x.txt", module + L"x.txt", module, L"x.txt"},
      {L"..\\x.txt", L"C:\\Program Files\\Kestrane\\x.txt", L"C:\\Program Files\\Kestrane\\", L"x.txt"},
      {L"\\root.txt", L"C:\\root.txt", L"C:\\", L"root.txt"},
      {L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullPathName(c.path), c.full) << plat::toUtf8(c.path);
    // Both helpers get the path as given and resolve it themselves, so even the bare x.txt has a
    // folder.
    EXPECT_EQ(GetDirName(c.path.c_str()), c.dir) << plat::toUtf8(c.path);
    EXPECT_EQ(GetFileName(c.path.c_str()), c.file) << plat::toUtf8(c.path);
  }
  EXPECT_EQ(GetDirName(nullptr), L"");
}

TEST(Helpers, LongNamesTakeTheSpellingOnDisk) {
  TempRoot t;
  t.WriteFile(L"C:\\Program Files\\Foo Bar\\App.EXE", "x");
  // Folders and file take their spelling from disk, but the drive letter stays as it was passed.
  EXPECT_EQ(PathToLongName(L"c:\\program files\\foo bar\\app.exe"), L"c:\\Program Files\\Foo Bar\\App.EXE");
  EXPECT_EQ(PathToLongName(L"C:\\PROGRAM FILES\\foo bar\\"), L"C:\\Program Files\\Foo Bar\\");
  // One missing part leaves the whole path as given, even the folder that does exist in another
  // spelling.
  EXPECT_EQ(PathToLongName(L"C:\\program files\\missing.exe"), L"C:\\program files\\missing.exe");
  EXPECT_EQ(PathToLongName(L"relative\\app.exe"), L"relative\\app.exe");
  EXPECT_EQ(PathToLongName(nullptr), L"");
  // No short form is made up; the long path comes back unchanged.
  EXPECT_EQ(PathToShortName(L"C:\\Program Files\\x"), L"C:\\Program Files\\x");
}

TEST(Helpers, WindowsVersionOfTheMachineRoot) {
  TempRoot t;
  auto& reg = t.root().registry();
  // The rows share one registry and build on each other, so their order matters. The first shows
  // that a fresh root reads as 6.1. The last still has "6.0" in CurrentVersion and yet gives 10.0,
  // so the separate major and minor numbers win over that text.
  const struct {
    std::function<void()> prepare;
    int major, minor;
    // The vista flag is set for 6.0 and for 6.1, win7 just for 6.1, and 10.0 sets none of the
    // three.
    bool win7, vista, xp;
  } cases[] = {
      {[] {}, 6, 1, true, true, false},
      {[&] {
         reg.SetValue(plat::HiveId::LocalMachine, kCurrentVersion, L"CurrentVersion", plat::RegValue::String(L"5.1"));
       },
       5, 1, false, false, true},
      {[&] {
         reg.SetValue(plat::HiveId::LocalMachine, kCurrentVersion, L"CurrentVersion", plat::RegValue::String(L"6.0"));
       },
       6, 0, false, true, false},
      {[&] {
         reg.SetValue(plat::HiveId::LocalMachine, kCurrentVersion, L"CurrentMajorVersionNumber",
                      plat::RegValue::Dword(10));
         reg.SetValue(plat::HiveId::LocalMachine, kCurrentVersion, L"CurrentMinorVersionNumber",
                      plat::RegValue::Dword(0));
       },
       10, 0, false, false, false},
  };
  for (const auto& c : cases) {
    c.prepare();
    // Read again in each row; a version remembered from the row before would fail here.
    const WindowsVersion v = GetWindowsVersion();
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(IsWin7() != 0, c.win7) << c.major << "." << c.minor;
    EXPECT_EQ(IsWinVista() != 0, c.vista) << c.major << "." << c.minor;
    EXPECT_EQ(IsWinXP() != 0, c.xp) << c.major << "." << c.minor;
  }
}

TEST(Helpers, WholeFiles) {
  TempRoot t;
  // The length is given because of the zero inside: 5 + 1 + 9 + 1 = 16. The last byte is not valid
  // UTF-8, which shows that files are handled as raw bytes.
  const std::string data("bytes\0with nul \xFF", 16);
  const std::wstring path = L"C:\\users\\Public\\Documents\\Zoë.bin";
  ASSERT_TRUE(SaveStringToFile(path, data.data(), static_cast<int>(data.size())));
  char* buffer = nullptr;
  int size = -1;
  // The file is found in another case, and that includes the non-ASCII letter.
  ASSERT_TRUE(LoadStringFromFile(L"c:\\USERS\\public\\documents\\ZOË.bin", buffer, size));
  EXPECT_EQ(std::string(buffer, size), data);
  // One byte past size is readable and zero, so text content can be used as a C string.
  EXPECT_EQ(buffer[size], '\0');
  // The buffer belongs to the caller and is released with free. This has to come before the next
  // load, which overwrites the pointer.
  std::free(buffer);

  // Null data is fine with size 0 and leaves an empty file, whose load succeeds with size 0.
  // Below, null with a size above 0 and a negative size are refused.
  ASSERT_TRUE(SaveStringToFile(path, nullptr, 0));
  ASSERT_TRUE(LoadStringFromFile(path, buffer, size));
  EXPECT_EQ(size, 0);
  std::free(buffer);

  EXPECT_FALSE(SaveStringToFile(path, nullptr, 3));
  EXPECT_FALSE(SaveStringToFile(path, "abc", -1));
  EXPECT_FALSE(SaveStringToFile(L"C:\\no such folder\\x.bin", "abc", 3));
  EXPECT_FALSE(LoadStringFromFile(L"C:\\missing.bin", buffer, size));
  // Before the failed load buffer still held the freed address, so null here proves that a failure
  // resets both outputs.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(Helpers, ModuleVersionStringsAndAdmin) {
  const std::string version = GetModuleVersion();
  unsigned parts[4];
  char end = 0;
  // The trailing %c would take any character after the fourth number and make the result 5, so 4
  // means exactly four numbers and nothing behind them.
  EXPECT_EQ(std::sscanf(version.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end), 4)
      << version;
  EXPECT_NE(version, "0.0.0.0");
  EXPECT_EQ(LoadStringA(143), "Quenlo");
  EXPECT_EQ(LoadStringA(150), "/HIDEWINDOW");
  // An id without a text gives an empty string rather than an error.
  EXPECT_EQ(LoadStringA(9999), "");
  EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
}

// A font that knows advance widths for some characters, A, B and C widths
// for others, and nothing of the rest.
class TableFont final : public DeviceContext {
 public:
  // An empty result sends StringWidth on to CharAbcWidths for that character.
  std::optional<int> CharWidth(wchar_t c) override {
    if (c >= L'a' && c <= L'z') return 7;
    if (c == L' ') return 3;
    return std::nullopt;
  }
  std::optional<AbcWidths> CharAbcWidths(wchar_t c) override {
    // A can be negative, when a glyph reaches back over its neighbour. The advance is the sum: -1
    // + 12 + 2 = 13.
    if (c == L'W') return AbcWidths{-1, 12, 2};
    if (c == L'\u4e2d') return AbcWidths{0, 16, 0};
    return std::nullopt;
  }
};

TEST(Helpers, StringWidthSumsEachCharacterFromTheFont) {
  TableFont font;
  const struct {
    std::wstring text;
    // The last row sums to 5000 * 7 = 35000, above the 32767 a short can hold.
    short width;
  } cases[] = {
      {L"", 0},
      {L"ab c", 7 + 7 + 3 + 7},
      {L"Wa", (-1 + 12 + 2) + 7},        // A, B and C widths where the advance is unknown
      {L"\u4e2d!", 16},                  // a character the font knows nothing of adds nothing
      {std::wstring(5000, L'a'), 32767},  // held at the end of short's range, never wrapped
  };
  // Eight characters are enough for the message; the longest row has 5000.
  for (const auto& c : cases) EXPECT_EQ(StringWidth(font, c.text), c.width) << plat::toUtf8(c.text.substr(0, 8));
}
