// Shortcuts written by Wine's own shell: a small Windows program
// (wine_program.h; WineProgramsUnavailable says when it cannot run) saves
// each link through IShellLinkW and IPersistFile::Save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Makes a Wine prefix in `prefix` (an empty folder), creates each target as
// an empty file, and saves each link (Windows paths: {link, target}).
// Throws when a step fails.
void WriteWineShellLinks(const std::filesystem::path& prefix,
                         const std::vector<std::pair<std::wstring, std::wstring>>& links);

// A shortcut as Windows XP writes one for a path its ANSI code page holds:
// the header and a LinkInfo whose local path is only in that code page
// (`narrowPath`, its bytes as given), nothing else.
std::string NarrowPathShortcut(const std::string& narrowPath);

}  // namespace testing_support
