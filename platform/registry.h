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
// keys are dropped (a value both changed: see guarded below).
//
// Saving a burst has one of five outcomes (SaveOutcome). While no
// wineserver serves the root, the hive is rewritten atomically
// (atomic_file.h) while the writer holds the advisory lock of the hive's
// folder (FileLock) from reading the file again to the rename, so two
// processes of this program never drop each other's changes: written. While
// a wineserver serves the root it owns the hives and alone writes their
// files (a rewrite of ours could replace a save of its that landed between
// our reading and our rename): the burst is handed to it through Wine
// itself (wineserver.h), so Windows programs in the prefix see it at once
// and the server's own saves keep it, and the file is not touched: handed
// over, once Wine has answered for each change of the burst that it holds
// exactly that change. This program's readers take the tree in memory,
// which holds the burst; its other processes read the server's next save.
// A change Wine cannot take exactly (held_changes.h), or that it refused,
// is not handed over (again) and never holds back the rest of the burst:
// it stays held, to be written to the file once the server has ended:
// until the server ends. A save that cannot get the lock in its time,
// cannot write, or whose burst the server did not answer for in its time,
// leaves its changes held for the next try: waiting (a notice names the
// first failure of a row). A hive whose folder is gone or whose file is no
// hive cannot be saved by trying again: failed for good.
//
// A change of a value is guarded (held_changes.h): made again on another
// copy of the hive (the file read again, the server's, after the server's
// end, at a later start), it is made only where the value still holds what
// it held when we made the change, so a later change another program made
// to it stands; and from a hand-over on, the server's copy is the truth, read
// once the server saves it. Sending a change again that may have arrived
// (its answer came too late) therefore never undoes a later change.
//
// Every save is bounded by its caller's time: the wait for another save of
// the hive, for the folder's lock and for Wine all come out of it; the
// delayed save has its own (kDelayedSaveWait), and gives way at once when
// the registry is destroyed.
//
// Thread-safe. One lock guards both hives in memory; it is never held while
// waiting for the folder's lock, writing the file or running Wine, so reads
// and in-memory changes never wait on another process. One save of a hive
// runs at a time.
#pragma once

#include <atomic>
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
struct HandOverTime;

class Registry {
 public:
  // How long after its first unsaved change a hive is saved.
  static constexpr std::chrono::milliseconds kSaveDelay{500};

  // How long a save waits for another writer's lock on the hive.
  static constexpr std::chrono::milliseconds kLockWait{5000};

  // How long the last save of a run keeps trying (FlushAll, destruction).
  static constexpr std::chrono::milliseconds kFinalSaveWait{10000};

  // How long the delayed save of a burst (no caller waits for it) may wait
  // for the folder's lock and hand its burst to a running wineserver.
  static constexpr std::chrono::milliseconds kDelayedSaveWait{20000};

  // The longest key name (one part of a key's path) and value name Windows
  // holds, in UTF-16 units: CreateKey and SetValue refuse longer ones.
  static constexpr size_t kMaxKeyNameLength = 255;
  static constexpr size_t kMaxValueNameLength = 16383;

  // What became of a hive's unsaved changes at a save.
  enum class SaveOutcome {
    kNothingToSave,  // there were none
    kWritten,        // the file holds them
    kHandedOver,     // the running wineserver holds them; the file was left to it
    kWaiting,        // some or all are still held, and a later try may save them
                     // (a lock held, a full disk, a server that did not answer
                     // for them in time)
    kUntilServerEnds,  // some are still held, and no try saves them while the
                       // wineserver serves (Wine cannot take them, or refused
                       // them): they are written once it has ended
    kFailedForGood,  // still held, and no try will save them: the folder is gone
                     // or refuses us, or the file is no hive
  };
  // kNothingToSave, kWritten and kHandedOver: nothing is left to save.
  static bool IsSaved(SaveOutcome outcome);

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
  // Saves one hive's unsaved changes now, within `within` (see above).
  SaveOutcome Save(HiveId hive, std::chrono::milliseconds within);
  // Saves every hive with unsaved changes now, both within `within` (the
  // lock wait given at construction when not given). False when one could
  // not be saved (with a notice); its changes stay, to be saved at the next
  // try.
  bool Flush(std::optional<std::chrono::milliseconds> within = std::nullopt);
  // What became of the changes at the last save of a run.
  enum class FinalSave {
    kSaved,         // every change made so far is saved
    kKeptForLater,  // some are not, and are kept in the hive's journal
    kLost,          // some are not, and could not be kept
  };
  // The last save of a run (before the program ends, or hands the machine
  // to another program for long): Flush, tried again while a hive's lock is
  // held by another writer, its write fails (a full disk) or the server did
  // not answer for a burst in time, until `within` has passed; not when its
  // folder is gone, the file is no hive or the changes left wait for the
  // server's end. The changes still held then are kept durably in the
  // hive's journal beside it ("user.reg.journal"): the registry opened on
  // the hive next (this run's or a later one's) takes them back, guarded
  // (held_changes.h: made only where the value still holds what it held),
  // and saves them as any change, handed over while a server serves,
  // written once none does; the journal is removed once nothing is held. A
  // notice names what was kept, or lost, and the program's exit code should
  // say what was lost.
  FinalSave FlushAll(std::chrono::milliseconds within = kFinalSaveWait);

  // The changing calls below change the tree in memory at once and return
  // true when the hive can take changes (its file can be replaced): the
  // change reaches the disk, or the wineserver, with its burst a short
  // while later, and Flush or FlushAll report whether it did. They return
  // false, changing nothing, when the hive cannot be saved at all (its
  // folder is gone or cannot take a new file, or the file is no hive).

  // Refused (false, with a notice) where Windows refuses: a key deeper than
  // 512 levels, a key name or a value name longer than the lengths above.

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
  // Keeps the changes still held in the hive's journal; false when it cannot.
  bool keepForLater(HiveFile& f, HiveId id);
  // Saves the hive's burst (see above) within `time`, waiting at most
  // `lockWait` of it for the folder's lock, taking the registry's lock only
  // to read and update the tree.
  SaveOutcome save(HiveId id, const HandOverTime& time, std::chrono::milliseconds lockWait);
  // The two ways a burst goes: to the file, or to the running server.
  SaveOutcome write(HiveFile& f, std::chrono::milliseconds lockWait);
  SaveOutcome handOver(HiveFile& f, HiveId id, const HandOverTime& time);
  void startHandOver(HiveFile& f, HiveId id, const HandOverTime& time);
  // Saves each hive whose delay has passed, until destruction.
  void SaveWhenDue();

  std::recursive_mutex lock_;
  std::condition_variable_any changed_;  // a hive was marked changed, or stop
  std::atomic<bool> stopping_{false};  // set under lock_
  std::unique_ptr<HiveFile> user_;
  std::unique_ptr<HiveFile> system_;
  const std::chrono::milliseconds saveDelay_;
  const std::chrono::milliseconds lockWait_;
  std::thread saver_;  // last: it uses the members above
};

}  // namespace plat
