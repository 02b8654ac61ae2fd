// What the tests of the hive text's reader and writer share: a printer for
// values, the header of a 64-bit machine hive, a whole file as Wine writes
// it, and a hive flattened to its keys and values in file order, so that two
// hives compare as a whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/reg_hive.h"
#include "platform/text.h"

namespace plat {
inline void PrintTo(const RegValue& value, std::ostream* os) {
  *os << "type " << value.type << " [";
  for (unsigned char c : value.data) *os << ' ' << std::hex << static_cast<int>(c) << std::dec;
  *os << " ]";
}
}  // namespace plat

namespace testing_support {

inline const std::string kMachineHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";

// A machine hive as Wine writes it: key lines with their time and class,
// implied keys, a link, hex over three lines and every kind of value.
inline const std::string kWineText = R"reg(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Classes\\.txt] 1712345678
#time=1da8b7c6d5e4f30
@="txtfile"
"Content Type"="text/plain"

[Software\\Classes\\CLSID] 1712345678
#time=1da8b7c6d5e4f30
#class="Class\"Name"

[Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000000}] 1712345670
#time=1da8b7c6d5e4f20
@="Nothing"

[Software\\Microsoft\\Windows\\CurrentVersion] 1712345679
#time=1da8b7c6d5e4f31
"CommonFilesDir"="C:\\Program Files\\Common Files"
"Count"=dword:0000002a
"Ctl"="tab\there\0011\1x\e"
"Data"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\
  2f,30,31,32,33,34,35,36,37,38,39,3a,3b
"DevicePath"=str(2):"%SystemRoot%\\inf"
"List"=str(7):"a\0b\0"
"Odd"=hex(1):41,00,42,00,00
"ProgramFilesDir"="C:\\Program Files"
"Q"=hex(b):2a,00,00,00,00,00,00,00
"Unicode"="\x65e5\x672c\x00e9a\xd83d\xde00"

[Software\\Microsoft\\Windows\\CurrentVersion\\App Paths] 1712345600
#time=1da8b7c6d5e4e00

[Software\\Wow6432Node\\Classes] 1712345678
#time=1da8b7c6d5e4f30
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00

[System\\Empty] 1712345678
#time=1da8b7c6d5e4f30
)reg";

// Every key of a hive (path from the root) with its values, in file order.
struct FlatKey {
  std::wstring path;
  std::vector<std::pair<std::wstring, plat::RegValue>> values;
  bool operator==(const FlatKey&) const = default;
};

inline void flattenInto(const plat::RegKey& key, const std::wstring& path, std::vector<FlatKey>& out) {
  FlatKey flat{path, {}};
  for (const plat::RegKey::Value& entry : key.values()) flat.values.emplace_back(plat::fromUtf8(entry.name), entry.value);
  out.push_back(std::move(flat));
  for (const auto& sub : key.subKeys()) {
    const std::wstring name = plat::fromUtf8(sub->name());
    flattenInto(*sub, path.empty() ? name : path + L"\\" + name, out);
  }
}

inline std::vector<FlatKey> Flatten(const plat::RegHive& hive) {
  std::vector<FlatKey> out;
  flattenInto(hive.root(), L"", out);
  return out;
}

inline std::wstring W(std::initializer_list<wchar_t> chars) { return std::wstring(chars); }

inline plat::RegValue Raw(uint32_t type, std::string data) { return plat::RegValue{type, std::move(data)}; }

inline bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace testing_support
