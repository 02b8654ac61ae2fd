// The download component of the cleaner's setup download (isxdl.dll on
// Windows): whether the machine is online, and one download into a file of
// the machine root. The host's component downloads with libcurl under the
// program's transfer rules (platform/http_transfer.h) and judges the
// connection by IsOnline(); tests install their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace plat {

class DownloadComponent {
 public:
  virtual ~DownloadComponent() = default;
  virtual bool IsConnected() = 0;
  // Downloads the address into the file; true when the whole file arrived.
  virtual bool Download(std::wstring_view url, std::wstring_view windowsPath) = 0;
  // Sets an option of the component's progress window ("Title"). The host's
  // component downloads without a window and takes none.
  virtual void SetOption(std::wstring_view /*name*/, std::wstring_view /*value*/) {}
};

// The installed component (never null).
std::shared_ptr<DownloadComponent> CurrentDownloadComponent();
// Installs a component (tests); nullptr restores the host's.
void SetDownloadComponent(std::shared_ptr<DownloadComponent> component);

}  // namespace plat
