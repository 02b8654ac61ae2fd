// Where a download lands: the name of its file in the download folder,
// taken from the URL, the Content-Disposition header or a redirect target,
// cut to its last path segment and cleaned of what Windows refuses, so that
// a file never lands outside its folder. Plain text functions, for any
// thread; they never fail: a name with nothing usable left is "download".
#pragma once

#include <cstddef>
#include <string>

// The name a download gets when its own has nothing usable.
inline constexpr char kFallbackFileName[] = "download";

// The last path segment of the name ('/' or '\'), without control
// characters and the characters <>:"|?*, and without leading blanks and
// trailing dots and blanks; "download" when nothing usable is left or the
// name is a Windows device name (CON, CONIN$, NUL, COM0 to COM9, COM¹,
// LPT³..., with any extension and blanks before it). A name of more than
// kLongestFileName bytes is shortened, keeping its extension, so that it and
// its "copyN-" variants fit in a folder.
inline constexpr size_t kLongestFileName = 248;
std::string SanitizeFileName(const std::string& name);
// The path names a file right inside the folder (which ends with a
// backslash) by a name SanitizeFileName keeps as it is.
bool IsFileInFolder(const std::string& folder, const std::string& path);
// The last segment of the URL's path (the query and fragment are not part of
// it); empty when the path ends in '/' or the URL has no path.
std::string FileNameFromUrl(const std::string& url);
// Scheme and host percent-decoded, the rest as given.
std::string EffectiveUrl(const std::string& url);
