// The registry of the machine root: HKEY_CURRENT_USER lives in user.reg and
// HKEY_LOCAL_MACHINE in system.reg, both in Wine's text format. Key and value
// names compare case-insensitively and keep their case.
//
// A change is made in memory at once; the changes made in a row (a burst)
// are saved together, kSaveDelay after the first of them (so a process
// killed inside that window loses them), at Flush and FlushAll, and at
// destruction. Processes that read the hives flush first (process.h). A
// hive changed on disk by someone else is read again before the next access,
// and the changes not yet saved are made again on it, so neither side's
// keys are dropped.
//
// Saving a burst: the hive is rewritten atomically (atomic_file.h) while
// the writer holds the advisory lock of the hive's folder (FileLock) from
// reading the file again to the rename, so two processes of this program
// never drop each other's changes; a save that cannot get the lock within
// kLockWait, or cannot write, fails and its changes wait for the next try.
// While a wineserver serves the root it owns the hives: the burst is first
// handed to it through Wine itself (wineserver.h), so Windows programs in the
// prefix see it at once and the server's own saves keep it (the file is
// still rewritten for this program's other readers, until the server's next
// save writes its copy over it); a burst the server does not take is not
// saved. From then on the server's copy is the truth: a later change Wine
// makes to the same value or key stands, and is read once the server saves
// it. (A change a Windows program makes between our change and its
// hand-over, a second or so, is overwritten by ours, as one program's
// change is by another's made after it.)
//
// Thread-safe. One lock guards both hives in memory; it is never held while
// waiting for the folder's lock, writing the file or running Wine, so reads
// and in-memory changes never wait on another process. One save of a hive
// runs at a time.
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

  // How long the last save of a run keeps trying (FlushAll, destruction).
  static constexpr std::chrono::milliseconds kFinalSaveWait{10000};

  Registry(std::filesystem::path userReg, std::filesystem::path systemReg,
           std::chrono::milliseconds saveDelay = kSaveDelay, std::chrono::milliseconds lockWait = kLockWait);
  // Saves what is not saved yet, as FlushAll does; a change that stays
  // unsaved is named in a notice (call FlushAll first to learn of it).
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // True when the machine is 64-bit Windows (system.reg says "#arch=win64").
  bool IsWin64();
  bool KeyExists(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  // Saves every hive with unsaved changes now, waiting up to `lockWait`
  // (kLockWait when not given) for a hive's lock. False when one could not
  // be saved (with a notice); its changes stay, to be saved at the next try.
  bool Flush(std::optional<std::chrono::milliseconds> lockWait = std::nullopt);
  // The last save of a run (before the program ends, or hands the machine
  // to another program for long): Flush, tried again while a hive's lock is
  // held by another writer or its write fails (a full disk), until `within`
  // has passed; not when its folder is gone or the file is no hive.
  // True when every change made so far is saved. False when one is not: a
  // notice names the hive, and the program's exit code should say so.
  bool FlushAll(std::chrono::milliseconds within = kFinalSaveWait);

  // The changing calls below change the tree in memory at once and return
  // true when the hive can take changes (its file can be replaced): the
  // change reaches the disk, or the wineserver, with its burst a short
  // while later, and Flush or FlushAll report whether it did. They return
  // false, changing nothing, when the hive cannot be saved at all (its
  // folder is gone or cannot take a new file, or the file is no hive).

  // Creates the key and its missing parents.
  bool CreateKey(HiveId hive, std::wstring_view key, RegView view = RegView::Native);
  // Never creates anything. The default value has the empty name.
  std::optional<RegValue> QueryValue(HiveId hive, std::wstring_view key, std::wstring_view name,
                                     RegView view = RegView::Native);
  // Creates the key when missing.
  bool SetValue(HiveId hive, std::wstring_view key, std::wstring_view name, const RegValue& value,
                RegView view = RegView::Native);
  // Also false when the value did not exist.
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
  bool change(HiveFile& f, HeldChange&& change);
  // Saves the hive's burst (see above), taking the registry's lock only to
  // read and update the tree. True when nothing is left to save.
  bool save(HiveId id, std::chrono::milliseconds lockWait);
  // True when a hive's last save failed for a reason that may pass.
  bool mayPassSoon();
  // Saves each hive whose delay has passed, until destruction.
  void SaveWhenDue();

  std::recursive_mutex lock_;
  std::condition_variable_any changed_;  // a hive was marked changed, or stop
  bool stopping_ = false;
  std::unique_ptr<HiveFile> user_;
  std::unique_ptr<HiveFile> system_;
  const std::chrono::milliseconds saveDelay_;
  const std::chrono::milliseconds lockWait_;
  std::thread saver_;  // last: it uses the members above
};

}  // namespace plat
