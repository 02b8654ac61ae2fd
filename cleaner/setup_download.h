// The setup download behind the plug-in's fifth entry: one http or https
// address downloaded through the download component into "update.tmp" in the
// cleaner's data folder, renamed to "productSetup_Setup_<M>_<D>_<Y>.exe",
// and started through the shell. One download at a time.
#pragma once

#include <string>

namespace tydra {

// The path of the downloaded setup; empty when nothing was downloaded: a
// download under way, an address that is not http or https, no component,
// offline (with the "cannot connect" notice unless `quiet`), a failed
// download (its temporary file left as it is), a `hidden` download (kept as
// the temporary file) or a failed move into place (an older setup of that
// name is never offered in place of the new one).
std::wstring DownloadSetupFile(bool quiet, const std::wstring& url, bool hidden);

// Downloads the setup and starts it ("/verysilent" when `silent`); 1 when
// it was downloaded and started, 0 otherwise.
int DownloadAndRunSetup(const std::wstring& url, bool silent);

}  // namespace tydra
