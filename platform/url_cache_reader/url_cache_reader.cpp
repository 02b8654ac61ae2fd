// The store reader: reads one Internet cache store (index.dat) with libmsiecf
// in a process of its own, so that a store on which libmsiecf loops or asks
// for gigabytes ends this process, never the program that asked (the layer's
// url_cache.cpp starts it through utility_process.h). Its command line:
//
//   url_cache_reader <address-space bytes> <CPU seconds> <parent process id>
//
// Standard input is the store's bytes (an in-memory file, the signature
// already Internet Explorer's); standard output gets the records of
// url_cache_records.h. Before it reads a byte it bounds itself: its address
// space, its CPU time, no core file, and death with its parent.
#include <libmsiecf.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host_file.h"
#include "platform/url_cache_records.h"

namespace {

namespace records = plat::url_cache_records;

constexpr int kOwnFailure = 2;

bool parseNumber(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool setLimit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return setrlimit(resource, &limit) == 0;
}

// The bounds of this process, from its command line; false when they cannot
// all be set (the reader then reads nothing).
bool bindSelf(int argc, char** argv) {
  unsigned long long memory = 0, seconds = 0, parent = 0;
  if (argc != 4 || !parseNumber(argv[1], memory) || !parseNumber(argv[2], seconds) || !parseNumber(argv[3], parent))
    return false;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || static_cast<unsigned long long>(getppid()) != parent) return false;
  return setLimit(RLIMIT_CORE, 0, 0) && setLimit(RLIMIT_CPU, seconds, seconds + 1) && setLimit(RLIMIT_AS, memory, memory);
}

struct FileCloser {
  void operator()(libmsiecf_file_t* file) const {
    libmsiecf_file_close(file, nullptr);
    libmsiecf_file_free(&file, nullptr);
  }
};
struct ItemFree {
  void operator()(libmsiecf_item_t* item) const { libmsiecf_item_free(&item, nullptr); }
};
using File = std::unique_ptr<libmsiecf_file_t, FileCloser>;
using Item = std::unique_ptr<libmsiecf_item_t, ItemFree>;

// A UTF-8 string of the item through the library's size and value pair, cut
// at its first NUL.
template <typename SizeFn, typename ValueFn>
std::string itemText(libmsiecf_item_t* item, SizeFn size, ValueFn value) {
  size_t length = 0;
  if (size(item, &length, nullptr) != 1 || length == 0) return {};
  std::string text(length, '\0');
  if (value(item, reinterpret_cast<uint8_t*>(text.data()), length, nullptr) != 1) return {};
  return text.substr(0, text.find('\0'));
}

File openStore() {
  libmsiecf_file_t* raw = nullptr;
  if (libmsiecf_file_initialize(&raw, nullptr) != 1) return nullptr;
  if (libmsiecf_file_open(raw, "/proc/self/fd/0", LIBMSIECF_OPEN_READ, nullptr) != 1) {
    libmsiecf_file_free(&raw, nullptr);
    return nullptr;
  }
  return File(raw);
}

void appendDirectories(libmsiecf_file_t* file, std::string& out) {
  int count = 0;
  if (libmsiecf_file_get_number_of_cache_directories(file, &count, nullptr) != 1 || count < 0) count = 0;
  records::AppendNumber(out, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[16] = {};
    if (libmsiecf_file_get_cache_directory_name(file, i, name, sizeof name, nullptr) != 1) name[0] = '\0';
    records::AppendText(out, std::string(name, strnlen(name, sizeof name)));
  }
}

// The URL entry of the item; false for any other kind of item.
bool urlEntry(libmsiecf_item_t* item, records::Entry& entry) {
  uint8_t type = 0;
  if (libmsiecf_item_get_type(item, &type, nullptr) != 1 || type != LIBMSIECF_ITEM_TYPE_URL) return false;
  entry.location = itemText(item, libmsiecf_url_get_utf8_location_size, libmsiecf_url_get_utf8_location);
  uint8_t urlType = 0;
  entry.cookie = libmsiecf_url_get_type(item, &urlType, nullptr) == 1 && urlType == LIBMSIECF_URL_ITEM_TYPE_COOKIE;
  entry.fileName = itemText(item, libmsiecf_url_get_utf8_filename_size, libmsiecf_url_get_utf8_filename);
  entry.directory = records::kNoDirectory;
  libmsiecf_url_get_cache_directory_index(item, &entry.directory, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bindSelf(argc, argv)) return kOwnFailure;
  const File file = openStore();
  if (!file) return records::kReaderNotAStore;
  int count = 0;
  if (libmsiecf_file_get_number_of_items(file.get(), &count, nullptr) != 1) return records::kReaderNotAStore;
  std::string out(records::kMagic);
  appendDirectories(file.get(), out);
  for (int i = 0; i < count; ++i) {
    libmsiecf_item_t* rawItem = nullptr;
    if (libmsiecf_file_get_item_by_index(file.get(), i, &rawItem, nullptr) != 1) continue;
    const Item item(rawItem);
    records::Entry entry;
    if (urlEntry(item.get(), entry)) records::AppendEntry(out, entry);
    if (out.size() >= (size_t{64} << 10)) {
      if (!plat::WriteAll(STDOUT_FILENO, out)) return kOwnFailure;
      out.clear();
    }
  }
  out += records::kEndMark;
  return plat::WriteAll(STDOUT_FILENO, out) ? 0 : kOwnFailure;
}
