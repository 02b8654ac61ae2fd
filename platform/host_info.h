// Facts about the machine that Windows programs ask the system for.
#pragma once

#include <string>

namespace plat {

// The computer's DNS host name (GetComputerNameEx with ComputerNameDnsHostname):
// HKLM "System\CurrentControlSet\Services\Tcpip\Parameters" "Hostname" of the
// machine root, else the host's name.
std::wstring ComputerDnsName();

// The folder of the program's main executable, with its trailing backslash
// (GetModuleFileName split at the file part): "C:\Program Files\Kestrane\Quenlo\".
std::wstring ModuleFolder();

}  // namespace plat
