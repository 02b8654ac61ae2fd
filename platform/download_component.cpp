/*
 * Fetches one web address into a file of the machine root with libcurl, and holds the component
 * that callers fetch through. Callers take a shared pointer from CurrentDownloadComponent and use
 * it after the lock is released, so a long transfer does not block SetDownloadComponent.
 */
#include "platform/download_component.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/connection.h"
#include "platform/host_file.h"
#include "platform/http_transfer.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace plat {
namespace {

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};

// Downloads with libcurl into a file inside the machine root; an answer
// other than 2xx is a failed download.
class HostDownloadComponent final : public DownloadComponent {
 public:
  bool IsConnected() override { return IsOnline(); }
  bool Download(std::wstring_view url, std::wstring_view windowsPath) override {
    const auto path = Root().WritablePath(windowsPath);
    if (!path) return false;
    InitTransferLibrary();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return false;
    // The file is emptied before the transfer starts, so a failed download does not leave the
    // earlier content in place.
    const int fd = OpenRegularFileForWriting(*path, O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    std::unique_ptr<FILE, FileClose> file(fdopen(fd, "wb"));
    // A failed fdopen leaves the descriptor with its caller; after a successful one, fclose closes
    // it.
    if (!file) {
      ::close(fd);
      return false;
    }
    ApplyTransferDefaults(curl.get(), TransferLimits{});
    const std::string address = toUtf8(url);
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
    const CURLcode code = curl_easy_perform(curl.get());
    // Bytes may still sit in the stdio buffer, so a full disk can first show at this flush; the
    // deleter ignores what fclose returns.
    return code == CURLE_OK && fflush(file.get()) == 0;
  }
};

std::mutex componentLock;
std::shared_ptr<DownloadComponent> installed = std::make_shared<HostDownloadComponent>();

}  // namespace

std::shared_ptr<DownloadComponent> CurrentDownloadComponent() {
  std::lock_guard guard(componentLock);
  return installed;
}

void SetDownloadComponent(std::shared_ptr<DownloadComponent> component) {
  std::lock_guard guard(componentLock);
  // Replacing the pointer does not end a download in progress: its caller's copy keeps the old
  // component alive.
  installed = component ? std::move(component) : std::make_shared<HostDownloadComponent>();
}

}  // namespace plat
