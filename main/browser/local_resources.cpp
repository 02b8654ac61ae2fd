/*
 * Matches addresses against a fixed table of built-in resources and converts them to the program's
 * own scheme. Both lookups compare only the part after the host prefix, so one table serves http,
 * https and mapped addresses.
 */
#include "browser/local_resources.h"

#include <array>

#include "page/kiv_bridge.h"

namespace browser {
namespace {

// Each URL here must start with kHttpPrefix, because the lookups cut off that many characters
// without checking. The returned pointers lead into this table and stay valid while the program
// runs.
constexpr std::array<LocalResource, 2> kTable{{
    {"http://local/vistal.htm", 1066, ":/local/vistal.htm", "text/html"},
    {"http://local/images/VistalCaption.png", 1062, ":/local/images/VistalCaption.png", "image/png"},
}};

constexpr std::string_view kHttpPrefix = "http://local/";
constexpr std::string_view kHttpsPrefix = "https://local/";

std::string mappedPrefix() {
  return std::string(page::kProgramScheme) + "://" + std::string(kLocalHost) + "/";
}

// The path after "http://local/" or "https://local/"; nullopt for other URLs.
std::optional<std::string_view> localPath(std::string_view url) {
  for (std::string_view prefix : {kHttpPrefix, kHttpsPrefix})
    if (url.substr(0, prefix.size()) == prefix) return url.substr(prefix.size());
  return std::nullopt;
}

}  // namespace

const LocalResource* FindLocalResource(std::string_view url) {
  const auto path = localPath(url);
  if (!path) return nullptr;
  for (const auto& entry : kTable)
    if (entry.url.substr(kHttpPrefix.size()) == *path) return &entry;
  return nullptr;
}

const LocalResource* FindMappedResource(std::string_view mappedUrl) {
  const std::string prefix = mappedPrefix();
  if (mappedUrl.substr(0, prefix.size()) != prefix) return nullptr;
  const std::string_view path = mappedUrl.substr(prefix.size());
  for (const auto& entry : kTable)
    if (entry.url.substr(kHttpPrefix.size()) == path) return &entry;
  return nullptr;
}

std::optional<std::string> MappedLocalUrl(std::string_view url) {
  const LocalResource* entry = FindLocalResource(url);
  if (!entry) return std::nullopt;
  return mappedPrefix() + std::string(entry->url.substr(kHttpPrefix.size()));
}

// The result is dereferenced unchecked, so kPlaceholderUrl must keep its entry in kTable.
std::string MappedPlaceholderUrl() { return *MappedLocalUrl(kPlaceholderUrl); }

bool IsPlaceholderUrl(std::string_view url) { return url == MappedPlaceholderUrl(); }

}  // namespace browser
