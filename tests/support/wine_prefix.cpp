/*
 * Builds a Wine prefix by hand, with folders, links and hive files written as text, so no Wine
 * process is needed. The constructor first makes a decoy folder outside the prefix, then hands
 * layOut to TempRoot, which runs it on the empty folder before opening the root there. The text
 * helpers produce the hives, and layOut writes them after the folders and links. The decoys
 * outlive the root, and FilesOutside counts what has landed in them.
 */
#include "support/wine_prefix.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "platform/machine_root.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// The links of the profile into the home folder, as wineboot makes them.
constexpr const char* kLinkedFolders[][2] = {
    {"Desktop", "Desktop"},     {"Documents", "Documents"}, {"Downloads", "Downloads"},
    {"Music", "Music"},         {"Pictures", "Pictures"},   {"Videos", "Videos"},
    {"AppData/Roaming/Microsoft/Windows/Templates", "Templates"},
};

// Relative to the prefix. The parents are created along with each entry, so only the deepest
// folders need a line.
constexpr const char* kFolders[] = {
    "drive_c/windows/system32",
    "drive_c/windows/syswow64",
    "drive_c/windows/temp",
    "drive_c/Program Files/Common Files",
    "drive_c/Program Files (x86)/Common Files",
    "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp",
    "drive_c/ProgramData/Microsoft/Windows/Templates",
    "drive_c/users/Public/Desktop",
    "drive_c/users/Public/Documents",
};

// Relative to the user's profile. A name that is also in kLinkedFolders must not appear here: the
// folder would already exist when layOut makes the link, and creating the link would throw.
constexpr const char* kProfileFolders[] = {
    "AppData/Local/Microsoft/Windows/History",
    "AppData/LocalLow",
    "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp",
    "Contacts",
    "Favorites",
    "Links",
    "Saved Games",
    "Searches",
    "Temp",
};

// "\\" doubled, as the hive files write it.
std::string regPath(std::string text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// A REG_LINK value's data: the target in UTF-16LE without terminator.
std::string linkData(const std::string& target) {
  std::string out = "hex(6):";
  for (size_t i = 0; i < target.size(); ++i) {
    char byte[8];
    // Each character becomes its byte and a zero high byte, which is correct UTF-16LE for ASCII
    // targets: "AB" gives hex(6):41,00,42,00. The cast keeps a negative char from printing as
    // eight hex digits, and the longest piece, ",41,00", fits the buffer with its terminator.
    snprintf(byte, sizeof byte, "%s%02x,00", i ? "," : "", static_cast<unsigned char>(target[i]));
    out += byte;
  }
  return out;
}

// The two times in each key are the same moment: 1700000000 in Unix seconds, and #time in
// hexadecimal 100-nanosecond ticks since 1601, (1700000000 + 11644473600) * 10000000 =
// 0x1da1747c66d0000. Change them together.
std::string userHive(const std::string& user) {
  const std::string profile = "C:\\users\\" + user;
  const std::string roaming = profile + "\\AppData\\Roaming";
  const std::string menu = roaming + "\\Microsoft\\Windows\\Start Menu";
  std::string text =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
      "[Environment] 1700000000\n#time=1da1747c66d0000\n";
  text += "\"TEMP\"=\"" + regPath(profile + "\\Temp") + "\"\n";
  text += "\"TMP\"=\"" + regPath(profile + "\\Temp") + "\"\n\n";
  text += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1700000000\n"
          "#time=1da1747c66d0000\n";
  text += "\"AppData\"=\"" + regPath(roaming) + "\"\n";
  text += "\"Desktop\"=\"" + regPath(profile + "\\Desktop") + "\"\n";
  text += "\"Personal\"=\"" + regPath(profile + "\\Documents") + "\"\n";
  text += "\"Programs\"=\"" + regPath(menu + "\\Programs") + "\"\n";
  text += "\"Start Menu\"=\"" + regPath(menu) + "\"\n";
  text += "\"Startup\"=\"" + regPath(menu + "\\Programs\\StartUp") + "\"\n";
  text += "\"Templates\"=\"" + regPath(roaming + "\\Microsoft\\Windows\\Templates") + "\"\n\n";
  // These values are expandable strings, str(2), and keep %USERPROFILE% unexpanded, unlike the
  // full paths under Shell Folders. Their backslashes are already doubled in the literal, so they
  // do not go through regPath.
  text += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders] 1700000000\n"
          "#time=1da1747c66d0000\n"
          "\"Personal\"=str(2):\"%USERPROFILE%\\\\Documents\"\n"
          "\"Startup\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Roaming\\\\Microsoft\\\\Windows\\\\Start Menu\\\\"
          "Programs\\\\StartUp\"\n\n"
          "[Software\\\\Wine] 1700000000\n#time=1da1747c66d0000\n\"Version\"=\"win7\"\n";
  return text;
}

// Holds nothing that depends on the user, so it takes no argument. The #link line marks the
// Wow6432Node key as a symbolic link, whose target is the SymbolicLinkValue data from linkData.
std::string machineHive() {
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
         "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n#time=1da1747c66d0000\n"
         "\"CSDVersion\"=\"Service Pack 1\"\n\"CurrentBuildNumber\"=\"7601\"\n\"CurrentVersion\"=\"6.1\"\n"
         "\"ProductName\"=\"Microsoft Windows 7\"\n\n"
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n#time=1da1747c66d0000\n"
         "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
         "\"CommonFilesDir (x86)\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\n"
         "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
         "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n\n"
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1700000000\n"
         "#time=1da1747c66d0000\n"
         "\"Common Programs\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\\\\Programs\"\n"
         "\"Common Start Menu\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\"\n"
         "\"Common Startup\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\\\\Programs\\\\StartUp\"\n\n"
         "[Software\\\\Wow6432Node\\\\Classes] 1700000000\n#time=1da1747c66d0000\n#link\n"
         "\"SymbolicLinkValue\"=" +
         linkData("\\REGISTRY\\Machine\\Software\\Classes\\Wow6432Node") +
         "\n\n"
         "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1700000000\n"
         "#time=1da1747c66d0000\n\"TEMP\"=str(2):\"%SystemRoot%\\\\TEMP\"\n";
}

void layOut(const fs::path& prefix, const fs::path& outside, const fs::path& home) {
  // No root is open yet, so the name comes from the static function. Profile() asks the opened
  // root instead, and the two must agree for it to name the folder made here.
  const std::string user = plat::toUtf8(plat::MachineRoot::DefaultUserName());
  for (const char* dir : kFolders) fs::create_directories(prefix / dir);
  const fs::path profile = prefix / "drive_c" / "users" / user;
  for (const char* dir : kProfileFolders) fs::create_directories(profile / dir);
  for (const auto& [inProfile, inHome] : kLinkedFolders) {
    // The target is made before the link so that the link does not dangle.
    fs::create_directories(home / inHome);
    fs::create_directories((profile / inProfile).parent_path());
    fs::create_directory_symlink(home / inHome, profile / inProfile);
  }
  fs::create_directories(prefix / "dosdevices");
  // A relative target is resolved from dosdevices itself, so c: reaches the drive_c of this prefix
  // wherever the prefix lies.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directory_symlink(outside, prefix / "dosdevices" / "z:");
  std::ofstream(prefix / "user.reg", std::ios::binary) << userHive(user);
  std::ofstream(prefix / "system.reg", std::ios::binary) << machineHive();
  std::ofstream(prefix / "userdef.reg", std::ios::binary)
      << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\.Default\n\n#arch=win64\n";
  std::ofstream(prefix / ".update-timestamp") << "1700000000\n";
}

}  // namespace

WinePrefix::WinePrefix() {
  std::string pattern = (fs::temp_directory_path() / "quenlo-outside-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the decoy folder");
  outside_ = pattern;
  try {
    // outside_ must be set before this line, because the callback runs during the construction of
    // TempRoot and home() is derived from outside_.
    root_ = std::make_unique<TempRoot>([this](const fs::path& prefix) { layOut(prefix, outside_, home()); });
  } catch (...) {
    // The destructor will not run after a throw here, so the decoys are removed by hand.
    fs::remove_all(outside_);
    throw;
  }
}

WinePrefix::~WinePrefix() {
  // The root goes first, while the targets of its links still exist.
  root_.reset();
  std::error_code ec;
  fs::remove_all(outside_, ec);
}

std::wstring WinePrefix::Profile() const { return L"C:\\users\\" + root_->root().userName(); }

size_t WinePrefix::FilesOutside() const {
  size_t count = 0;
  // The iterator does not descend into linked folders. layOut puts only folders under the decoys,
  // so the count is 0 on a fresh prefix.
  for (const auto& entry : fs::recursive_directory_iterator(outside_))
    if (!entry.is_directory()) ++count;
  return count;
}

}  // namespace testing_support
