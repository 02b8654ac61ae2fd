// Facts about the machine that Windows programs ask the system for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The computer's DNS host name (GetComputerNameEx with ComputerNameDnsHostname):
// HKLM "System\CurrentControlSet\Services\Tcpip\Parameters" "Hostname" of the
// machine root, else the host's name.
std::wstring ComputerDnsName();

// The folder of the program's main executable, with its trailing backslash
// (GetModuleFileName split at the file part): "C:\Program Files\Kestrane\Quenlo\".
std::wstring ModuleFolder();

// The bytes of the file `name` that lies in the host folder of the running
// program's executable (the files shipped beside the program, such as its
// language files). nullopt when the name is not a plain file name, or the
// file is missing, not a regular file, or larger than `maxBytes`.
std::optional<std::string> ReadFileBesideProgram(std::wstring_view name, size_t maxBytes = 1 << 20);

}  // namespace plat
