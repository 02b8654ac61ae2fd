// The pseudo-host "http://local/": pages and images the program serves from
// its own resources. The browser cannot serve an http host itself, so the
// request interceptor redirects each table URL (and its https twin, which
// Chromium may ask for when it upgrades mixed content) to the program's
// scheme, and the scheme handler serves it there. The page's own address is
// then the mapped one ("quenlo-local://local/vistal.htm").
//
// Only the table's exact URLs are local: a query or a fragment makes a URL
// an ordinary one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace browser {

inline constexpr std::string_view kLocalHost = "local";

struct LocalResource {
  std::string_view url;           // as the page names it
  int id;                         // the resource id
  std::string_view resourcePath;  // in the program's compiled-in resources
  std::string_view mimeType;
};

// The table entry for the exact URL (http or https), or null.
const LocalResource* FindLocalResource(std::string_view url);
// The entry whose mapped URL is exactly `mappedUrl`, or null.
const LocalResource* FindMappedResource(std::string_view mappedUrl);
// The program-scheme URL a table URL is served from; nullopt when the URL is
// not local.
std::optional<std::string> MappedLocalUrl(std::string_view url);

// The placeholder page shown when the start page cannot be loaded.
inline constexpr std::string_view kPlaceholderUrl = "http://local/vistal.htm";
std::string MappedPlaceholderUrl();
// True for the placeholder page's address as the page reports it.
bool IsPlaceholderUrl(std::string_view url);

}  // namespace browser
