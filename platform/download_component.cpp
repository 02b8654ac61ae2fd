#include "platform/download_component.h"

#include <mutex>

namespace plat {
namespace {

std::mutex componentLock;
std::shared_ptr<DownloadComponent> installed;

}  // namespace

std::shared_ptr<DownloadComponent> CurrentDownloadComponent() {
  std::lock_guard guard(componentLock);
  return installed;
}

void SetDownloadComponent(std::shared_ptr<DownloadComponent> component) {
  std::lock_guard guard(componentLock);
  installed = std::move(component);
}

}  // namespace plat
