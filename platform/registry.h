// The registry of the machine root: HKEY_CURRENT_USER lives in user.reg and
// HKEY_LOCAL_MACHINE in system.reg, both in Wine's text format. Key and value
// names compare case-insensitively and keep their case. A change is made in
// memory and its hive marked changed; changes made in a row are saved
// together, by rewriting the hive atomically, a short delay after the first
// of them (so a crash loses at most that delay's changes), at Flush, and at
// destruction. Processes that read the hives flush first (process.h). A hive
// changed on disk by someone else is read again before the next access, and
// the changes not yet saved are made again on it, so neither side's keys are
// dropped. Between processes of this program, a save holds an advisory lock
// on the hive ("user.reg.lock", atomic_file.h) from that reading to the
// rename; a save that cannot get it within kLockWait fails (Flush says so)
// and its changes wait for the next try.
//
// While a wineserver serves the root (wineserver.h) it owns the hives: it
// writes its own copy of both when it saves and when it ends. Changes made
// meanwhile are held and applied again to every copy it writes, until it has
// ended; they are kept beside the hive ("user.reg.held"), so a run that ends
// first hands them to the next (held_changes.h). Nothing here waits for the
// server: Windows programs in the prefix see our changes once it restarts.
//
// Thread-safe: one lock guards both hives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace plat {

// Value types, numbered as on Windows.
enum RegType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_DWORD_BIG_ENDIAN = 5,
  REG_LINK = 6,
  REG_MULTI_SZ = 7,
  REG_RESOURCE_LIST = 8,
  REG_FULL_RESOURCE_DESCRIPTOR = 9,
  REG_RESOURCE_REQUIREMENTS_LIST = 10,
  REG_QWORD = 11,
};

// One value: its type and its raw bytes as Windows stores them (strings are
// UTF-16LE with their terminator).
struct RegValue {
  uint32_t type = REG_NONE;
  std::string data;

  static RegValue String(std::wstring_view text, uint32_t type = REG_SZ);
  static RegValue Dword(uint32_t value);
  static RegValue MultiString(const std::vector<std::wstring>& items);

  // The number, only for REG_DWORD with 4 bytes.
  std::optional<uint32_t> asDword() const;
  // The text, only for REG_SZ and REG_EXPAND_SZ: up to the first null or the
  // end of the data, whichever comes first. Any length.
  std::optional<std::wstring> asString() const;
  // The items of a REG_MULTI_SZ.
  std::optional<std::vector<std::wstring>> asMultiString() const;

  bool operator==(const RegValue&) const = default;
};

enum class HiveId { CurrentUser, LocalMachine };

// Which view of HKLM\Software a caller asks for. On a 64-bit machine root the
// 32-bit view lies under "Software\Wow6432Node"; on a 32-bit one both are one.
enum class RegView { Native, Wow32 };

class RegHive;
struct HeldChange;

class Registry {
 public:
  // How long after its first unsaved change a hive is saved.
  static constexpr std::chrono::milliseconds kSaveDelay{500};

  // How long a save waits for another writer's lock on the hive.
  static constexpr std::chrono::milliseconds kLockWait{5000};

  Registry(std::filesystem::path userReg, std::filesystem::path systemReg,
           std::chrono::milliseconds saveDelay = kSaveDelay, std::chrono::milliseconds lockWait = kLockWait);
  // Saves what is not saved yet.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // True when the machine is 64-bit Windows (system.reg says "#arch=win64").
  bool IsWin64();
  bool KeyExists(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  // Saves every hive with unsaved changes now. False when one could not be
  // saved (with a notice); its changes stay, to be saved at the next try.
  bool Flush();

  // Creates the key and its missing parents; false when the hive cannot be saved.
  bool CreateKey(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  // Never creates anything. The default value has the empty name.
  std::optional<RegValue> QueryValue(HiveId hive, std::wstring_view key, std::wstring_view name,
                                     RegView view = RegView::Native);
  // Creates the key when missing. False when the hive cannot be saved (its
  // file cannot be replaced, or is no hive); then nothing changed.
  bool SetValue(HiveId hive, std::wstring_view key, std::wstring_view name, const RegValue& value,
                RegView view = RegView::Native);
  // False when the value did not exist or the hive cannot be saved.
  bool DeleteValue(HiveId hive, std::wstring_view key, std::wstring_view name,
                   RegView view = RegView::Native);
  // Deletes the key with everything under it.
  bool DeleteKey(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  // Names as stored, in the hive's order.
  std::vector<std::wstring> SubKeys(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  std::vector<std::pair<std::wstring, RegValue>> Values(HiveId hive, std::wstring_view key,
                                                        RegView view = RegView::Native);

 private:
  struct HiveFile;
  HiveFile& file(HiveId hive);
  std::wstring mapView(HiveFile& f, HiveId hive, std::wstring_view key, RegView view);

  // Makes the change; the first of a burst wakes the saver.
  bool change(HiveFile& f, const HeldChange& change);
  // Saves each hive whose delay has passed, until destruction.
  void SaveWhenDue();

  std::recursive_mutex lock_;
  std::condition_variable_any changed_;  // a hive was marked changed, or stop
  bool stopping_ = false;
  std::unique_ptr<HiveFile> user_;
  std::unique_ptr<HiveFile> system_;
  const std::chrono::milliseconds saveDelay_;
  std::thread saver_;  // last: it uses the members above
};

}  // namespace plat
