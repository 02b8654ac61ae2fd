// An Internet cache store (index.dat), read through its bounded reader and
// edited: whatever the bytes, a read ends within its time; a store that does
// not read is never written; a cached file never lies outside the store's
// folder; and removing entries leaves a store that reads back with exactly
// those entries fewer, its signature and size kept.
#include <algorithm>
#include <chrono>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/url_cache.h"

namespace {

using namespace std::chrono_literals;

// Short reads, so that a store that makes the reader loop costs a second.
constexpr auto kReadTime = 1000ms;
constexpr wchar_t kFolder[] = L"C:\\users\\fuzz\\INetCache\\Content.IE5";
const std::wstring kStore = std::wstring(kFolder) + L"\\index.dat";

bool ready() {
  plat::SetUrlCacheReadTime(kReadTime);
  return plat::CreateDirectoryTree(kFolder);
}

bool insideFolder(const std::wstring& file) {
  const std::wstring prefix = std::wstring(kFolder) + L"\\";
  return file.compare(0, prefix.size(), prefix) == 0 && file.find(L"\\..") == std::wstring::npos &&
         file.find(L'/') == std::wstring::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = ready();
  fuzzing::Check(once, "the store's folder can be made");
  const std::string_view input = fuzzing::Text(data, size);
  if (!plat::WriteFileAtomic(kStore, input)) return 0;

  const auto start = std::chrono::steady_clock::now();
  const plat::UrlCacheRead read = plat::TryReadUrlCacheStore(kStore);
  fuzzing::Check(std::chrono::steady_clock::now() - start < kReadTime + 2s, "a read ends within its time");
  if (read.status != plat::UrlCacheStatus::kDone) {
    fuzzing::Check(read.entries.empty(), "a store that does not read gives nothing");
    const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(kStore, {L"http://example.com/"});
    fuzzing::Check(removal.status != plat::UrlCacheStatus::kDone, "an edit of a store that does not read is refused");
    fuzzing::Check(plat::ReadWholeFile(kStore) == input, "a store that does not read is never written");
    return 0;
  }
  std::vector<std::wstring> urls;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const plat::UrlCacheEntry& entry = read.entries[i];
    fuzzing::Check(entry.localFile.empty() || insideFolder(entry.localFile), "a cached file lies in the store's folder");
    if (i % 2 == 0) urls.push_back(entry.url);
  }

  const plat::UrlCacheRemoval removal = plat::TryRemoveUrlCacheEntries(kStore, urls);
  const auto after = plat::ReadWholeFile(kStore);
  fuzzing::Check(after.has_value(), "the store is still there");
  if (removal.status != plat::UrlCacheStatus::kDone || removal.removed.empty()) {
    fuzzing::Check(*after == input, "a store from which nothing was removed is as it was");
    return 0;
  }
  fuzzing::Check(after->size() == input.size() && after->compare(0, 27, input.substr(0, 27)) == 0,
                 "an edit keeps the store's size and signature");
  for (const std::wstring& url : removal.removed)
    fuzzing::Check(std::find(urls.begin(), urls.end(), url) != urls.end(), "only the URLs asked for are removed");
  const plat::UrlCacheRead again = plat::TryReadUrlCacheStore(kStore);
  fuzzing::Check(again.status == plat::UrlCacheStatus::kDone, "an edited store reads");
  fuzzing::Check(again.entries.size() + removal.removed.size() == read.entries.size(),
                 "an edited store has exactly the removed entries fewer");
  return 0;
}
