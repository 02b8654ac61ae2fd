#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/held_changes.h"
#include "platform/host_file.h"
#include "platform/notices.h"
#include "platform/reg_hive.h"
#include "platform/registry_watch.h"
#include "platform/text.h"
#include "platform/wineserver.h"

namespace fs = std::filesystem;

namespace plat {

// ---- RegValue ----

RegValue RegValue::String(std::wstring_view text, uint32_t type) {
  return RegValue{type, toUtf16le(text) + std::string(2, '\0')};
}

RegValue RegValue::Dword(uint32_t value) {
  std::string data(4, '\0');
  for (size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return RegValue{REG_DWORD, std::move(data)};
}

// An empty item cannot be stored: it would end the list for every reader.
RegValue RegValue::MultiString(const std::vector<std::wstring>& items) {
  std::wstring joined;
  for (const std::wstring& item : items) {
    if (item.empty()) continue;
    joined += item;
    joined += L'\0';
  }
  joined += L'\0';
  return RegValue{REG_MULTI_SZ, toUtf16le(joined)};
}

std::optional<uint32_t> RegValue::asDword() const {
  if (type != REG_DWORD || data.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

std::optional<std::wstring> RegValue::asString() const {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  size_t end = 0;
  while (end + 1 < data.size() && (data[end] != '\0' || data[end + 1] != '\0')) end += 2;
  return fromUtf16le(std::string_view(data).substr(0, end));
}

std::optional<std::vector<std::wstring>> RegValue::asMultiString() const {
  if (type != REG_MULTI_SZ) return std::nullopt;
  const std::wstring text = fromUtf16le(data);
  std::vector<std::wstring> items;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    if (end == start) break;  // the empty item that ends the list
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// ---- Hive files ----

namespace {

// Windows refuses a key deeper than this. (A path no longer than that has
// fewer parts, and needs no count.)
bool IsCreatable(std::wstring_view path) {
  return path.size() <= kMaxKeyDepth || SplitKeyPath(path).size() <= kMaxKeyDepth;
}

constexpr std::string_view kUserBase = R"(\\User\\S-1-5-21-0-0-0-1000)";
constexpr std::string_view kMachineBase = R"(\\Machine)";

// What tells one version of a file from another.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

FileStamp currentStamp(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? stampOf(st) : FileStamp{};
}

// A hive Wine writes stays far below this; a larger file is no hive of ours.
constexpr size_t kMaxHiveFile = size_t{512} << 20;

// Whether a write that failed with the error may succeed if tried again a
// little later: a full disk, a device error; not a folder that is gone or
// refuses us.
bool mayPass(int error) { return error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM && error != EROFS; }

// Replaces the hive's file (atomic_file.h); the stamp of the new file.
std::optional<FileStamp> replaceFile(const fs::path& path, std::string_view bytes) {
  const auto written = ReplaceFile(path, bytes);
  if (!written) return std::nullopt;
  return stampOf(*written);
}

}  // namespace

// A hive and its file. The tree holds what the file held when it was last
// read or written, with the changes not yet saved made on it: the burst
// being saved now (saving) and those made since it began (unsaved). The
// registry's lock guards every member except saveLock and text; `saving` is
// written only by the save that holds saveLock, and `text` used only by it.
struct Registry::HiveFile {
  using Clock = std::chrono::steady_clock;
  using SaveOutcome = Registry::SaveOutcome;

  HiveFile(fs::path file, std::string_view relativeTo)
      : path(std::move(file)), prefix(path.parent_path()), base(relativeTo), hive(base), watch(path) {}

  // Reads the file (again) when it is new to us or changed since we last
  // read or wrote it, and makes the changes not yet saved again on it. Its
  // status is looked at only when the watch says it may have changed.
  void Refresh() {
    const HiveWatch::Change change = watch.Check();
    if (loaded && change == HiveWatch::Change::None) return;
    const FileStamp now = currentStamp(path);
    if (!loaded || now != seen || change == HiveWatch::Change::Written) Reload(now);
  }

  void Reload(const FileStamp& now) {
    Load(now);
    if (!writable) return;
    const int64_t time = CurrentClock().Now();
    saving.ApplyTo(hive, time);
    unsaved.ApplyTo(hive, time);
  }

  bool dirty() const { return !unsaved.empty(); }
  // Changes are not saved yet: made since the last save began, or being saved.
  bool held() const { return dirty() || !saving.empty(); }

  // Makes a change in memory and marks the hive changed. False when the hive
  // cannot be saved, or the change deletes what does not exist.
  bool Change(HeldChange&& change) {
    if (!writable || (!dirty() && !CanReplaceFile(path))) return false;
    const bool changed = ApplyChange(change, hive, CurrentClock().Now());
    if (!changed && change.kind != HeldChange::Kind::SetValue) return change.kind == HeldChange::Kind::CreateKey;
    if (!dirty()) dueAt = Clock::now();
    unsaved.Add(std::move(change));
    return true;
  }

  // A missing or empty file is an empty hive. A file that cannot be read, or
  // is no Wine registry file, gives an empty tree and is never written over.
  void Load(const FileStamp& now) {
    loaded = true;
    seen = now;
    hive = RegHive(base);
    writable = true;
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
      writable = errno == ENOENT;
      return;
    }
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0) {
      seen = stampOf(st);
      text = ReadToEnd(fd, kMaxHiveFile);
    }
    ::close(fd);
    if (!text) {
      writable = false;
    } else if (text->find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = RegHive::Parse(*text);
      writable = parsed.has_value();
      if (parsed) hive = std::move(*parsed);
    }
  }

  // Takes the unsaved changes as the burst to save.
  void BeginSave() {
    saving = std::move(unsaved);
    unsaved.Clear();
  }

  // The burst is saved; the changes made meanwhile wait for the next one.
  void Saved() {
    saving.Clear();
    failing = false;
  }

  // The burst goes back before the changes made meanwhile, to be saved at
  // the next try; the first failure of a row is named in a notice. Waiting,
  // or failed for good when trying again cannot help.
  SaveOutcome SaveFailed(const std::wstring& why, bool mayPass = true) {
    PutBack(std::move(saving));
    saving.Clear();
    if (!failing) Notice(L"registry: cannot save " + path.wstring() + L" (" + why + L"); its changes are kept to be saved again");
    failing = true;
    dueAt = Clock::now();
    return mayPass ? SaveOutcome::kWaiting : SaveOutcome::kFailedForGood;
  }

  // Changes taken from a burst go back before the changes made since it
  // began (a later change of the same thing still replaces them).
  void PutBack(HeldChanges&& changes) {
    if (changes.empty()) return;
    changes.Add(unsaved);
    unsaved = std::move(changes);
  }

  fs::path path;
  fs::path prefix;
  std::string_view base;
  RegHive hive;
  HiveWatch watch;
  HeldChanges saving;         // the burst a save is writing or handing over
  HeldChanges unsaved;        // made since that save began
  Clock::time_point dueAt;    // the first unsaved change (or the last failed save)
  FileStamp seen;
  bool loaded = false;
  bool writable = true;
  bool failing = false;     // the last save failed
  std::timed_mutex saveLock;  // one save of the hive at a time
  // The text of the last save, whose buffer the next one writes into: a
  // save makes its text in memory already in use (about the file's size,
  // kept between saves) instead of in new pages.
  std::string text;
};

// ---- Registry ----

Registry::Registry(fs::path userReg, fs::path systemReg, std::chrono::milliseconds saveDelay,
                   std::chrono::milliseconds lockWait)
    : user_(std::make_unique<HiveFile>(std::move(userReg), kUserBase)),
      system_(std::make_unique<HiveFile>(std::move(systemReg), kMachineBase)),
      saveDelay_(saveDelay),
      lockWait_(lockWait),
      saver_([this] { SaveWhenDue(); }) {}

Registry::~Registry() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;  // also cuts the delayed save's hand-over short
  }
  changed_.notify_all();
  saver_.join();
  FlushAll();
}

bool Registry::change(HiveFile& f, HeldChange&& change) {
  const bool wasDirty = f.dirty();
  if (!f.Change(std::move(change))) return false;
  if (!wasDirty) changed_.notify_all();  // a new burst: the saver learns when it is due
  return true;
}

bool Registry::IsSaved(SaveOutcome outcome) {
  return outcome == SaveOutcome::kNothingToSave || outcome == SaveOutcome::kWritten ||
         outcome == SaveOutcome::kHandedOver;
}

// A server that started while the file was written may have read the old
// file: it is handed the burst as well.
Registry::SaveOutcome Registry::save(HiveId id, const HandOverTime& time, std::chrono::milliseconds lockWait) {
  HiveFile& f = id == HiveId::CurrentUser ? *user_ : *system_;
  std::unique_lock one(f.saveLock, std::defer_lock);
  if (!one.try_lock_until(time.until)) return SaveOutcome::kWaiting;  // another save of it runs on
  {
    std::lock_guard guard(lock_);
    if (!f.dirty()) return SaveOutcome::kNothingToSave;
    f.BeginSave();
  }
  if (WineserverServes(f.prefix)) return handOver(f, id, time);
  const SaveOutcome written = write(f, std::min(lockWait, time.Left()));
  if (written == SaveOutcome::kWritten && WineserverServes(f.prefix)) return handOver(f, id, time);
  std::lock_guard guard(lock_);
  if (written == SaveOutcome::kWritten) f.Saved();
  return written;
}

// Under the folder's lock, the tree (read again when the file changed, the
// burst made again on it) replaces the file. kWritten leaves the burst to
// the caller; a failure puts it back.
Registry::SaveOutcome Registry::write(HiveFile& f, std::chrono::milliseconds lockWait) {
  auto locked = FileLock::Take(f.path, lockWait);
  if (!locked) {
    const int error = errno;
    std::lock_guard guard(lock_);
    if (error == EWOULDBLOCK) return f.SaveFailed(L"its lock is held by another writer");
    return f.SaveFailed(L"its folder cannot be opened", false);
  }
  {
    std::lock_guard guard(lock_);
    f.Refresh();
    if (!f.writable) return f.SaveFailed(L"it is no longer a hive", false);
    f.text = f.hive.Serialize(std::move(f.text));
  }
  const auto written = replaceFile(f.path, f.text);
  const int error = errno;
  locked.reset();  // lets the folder's lock go
  std::lock_guard guard(lock_);
  if (!written) return f.SaveFailed(L"it cannot be written", mayPass(error));
  if (currentStamp(f.path) == *written) f.seen = *written;  // else another writer's is read next
  return SaveOutcome::kWritten;
}

namespace {

// Hands the part of a burst over within the time, but for the changes that
// must follow one already kept back. When Wine does not take a part of
// several changes, its halves are handed over in turn, down to single
// changes: the one it does not take is kept back (added to `kept`), so that
// it never holds back the rest. When the time is over first, what was not
// handed over yet is added to `notHanded`; what was stays the server's.
HandOverResult handOverInParts(const fs::path& prefix, HiveId id, HeldChanges part, const HandOverTime& time,
                               HeldChanges& kept, HeldChanges& notHanded) {
  kept.Add(part.TakeUncarried(kept));
  if (part.empty()) return HandOverResult::kTaken;
  const HandOverResult result = HandToWineserver(prefix, id, part, time);
  if (result == HandOverResult::kCutShort) notHanded.Add(part);
  if (result != HandOverResult::kRefused) return result;
  if (part.size() == 1) {
    kept.Add(part);
    return HandOverResult::kTaken;
  }
  HeldChanges first = part.TakeFirst(part.size() / 2);
  if (handOverInParts(prefix, id, std::move(first), time, kept, notHanded) == HandOverResult::kCutShort) {
    notHanded.Add(part);
    return HandOverResult::kCutShort;
  }
  return handOverInParts(prefix, id, std::move(part), time, kept, notHanded);
}

// Names the change for a notice.
std::wstring describe(const HeldChange& change) {
  const bool ofValue = change.kind == HeldChange::Kind::SetValue || change.kind == HeldChange::Kind::DeleteValue;
  return L"the change of " + change.key + (ofValue ? L"\\" + change.name : L"");
}

}  // namespace

// The burst without what Wine's importer cannot take goes to the server;
// what it cannot take, or did not take alone, stays held: the next save
// hands it over again, or writes it once the server has ended. The file is
// left to the server.
Registry::SaveOutcome Registry::handOver(HiveFile& f, HiveId id, const HandOverTime& time) {
  HeldChanges uncarried;
  {
    std::lock_guard guard(lock_);
    uncarried = f.saving.TakeUncarried();
    f.PutBack(HeldChanges(uncarried));
  }
  HeldChanges refused, notHanded;
  const HandOverResult result = handOverInParts(f.prefix, id, f.saving, time, refused, notHanded);
  std::lock_guard guard(lock_);
  f.Refresh();  // a save of the server's made before it took the burst is read with the burst made on it
  if (result == HandOverResult::kCutShort) {
    refused.Add(notHanded);
    f.saving = std::move(refused);
    return f.SaveFailed(L"the running wineserver did not take its changes in time");
  }
  if (uncarried.empty() && refused.empty()) {
    f.Saved();
    return SaveOutcome::kHandedOver;
  }
  f.saving.Clear();
  std::wstring why;
  if (const HeldChange* first = uncarried.First())
    why = describe(*first) + L" cannot be handed to the running wineserver, as " + WhyImportCannotCarry(*first) +
          L"; it waits for the server's end";
  else
    why = describe(*refused.First()) + L" was not taken by the running wineserver";
  f.PutBack(std::move(refused));
  return f.SaveFailed(why);
}

Registry::SaveOutcome Registry::Save(HiveId hive, std::chrono::milliseconds within) {
  return save(hive, HandOverTime{HiveFile::Clock::now() + within}, within);
}

bool Registry::Flush(std::optional<std::chrono::milliseconds> within) {
  const std::chrono::milliseconds bound = within.value_or(lockWait_);
  const HandOverTime time{HiveFile::Clock::now() + bound};
  const bool userSaved = IsSaved(save(HiveId::CurrentUser, time, bound));
  return IsSaved(save(HiveId::LocalMachine, time, bound)) && userSaved;
}

bool Registry::FlushAll(std::chrono::milliseconds within) {
  const HandOverTime time{HiveFile::Clock::now() + within};
  for (;;) {
    const std::chrono::milliseconds lockWait = std::min(time.Left(), lockWait_);
    const SaveOutcome user = save(HiveId::CurrentUser, time, lockWait);
    const SaveOutcome system = save(HiveId::LocalMachine, time, lockWait);
    if (IsSaved(user) && IsSaved(system)) return true;
    const bool mayPassSoon = user == SaveOutcome::kWaiting || system == SaveOutcome::kWaiting;
    if (!mayPassSoon || time.Left() == std::chrono::milliseconds(0)) break;
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), time.Left()));
  }
  std::lock_guard guard(lock_);
  for (HiveFile* f : {user_.get(), system_.get()})
    if (f->held()) Notice(L"registry: changes to " + f->path.wstring() + L" could not be saved before the end");
  return false;
}

void Registry::SaveWhenDue() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    auto next = HiveFile::Clock::time_point::max();
    std::vector<HiveId> due;
    for (HiveId id : {HiveId::CurrentUser, HiveId::LocalMachine}) {
      HiveFile& f = id == HiveId::CurrentUser ? *user_ : *system_;
      if (!f.dirty()) continue;
      if (f.dueAt + saveDelay_ <= HiveFile::Clock::now())
        due.push_back(id);
      else
        next = std::min(next, f.dueAt + saveDelay_);
    }
    if (!due.empty()) {
      guard.unlock();
      const HandOverTime time{HiveFile::Clock::now() + kDelayedSaveWait, &stopping_};
      for (HiveId id : due) save(id, time, lockWait_);
      guard.lock();
    } else if (next == HiveFile::Clock::time_point::max()) {
      changed_.wait(guard);
    } else {
      changed_.wait_until(guard, next);
    }
  }
}

Registry::HiveFile& Registry::file(HiveId hive) {
  HiveFile& f = hive == HiveId::CurrentUser ? *user_ : *system_;
  f.Refresh();
  return f;
}

// The 32-bit view of a 64-bit HKLM: "Software" and every key under it map
// to "Software\Wow6432Node\...", except keys already under Wow6432Node and
// "Software\Classes", which both views share.
std::wstring Registry::mapView(HiveFile& f, HiveId hive, std::wstring_view key, RegView view) {
  if (hive != HiveId::LocalMachine || view != RegView::Wow32 || !f.hive.IsWin64()) return std::wstring(key);
  const auto parts = SplitKeyPath(key);
  if (parts.empty() || !equalsNoCase(parts[0], L"Software")) return std::wstring(key);
  if (parts.size() > 1 && (equalsNoCase(parts[1], L"Wow6432Node") || equalsNoCase(parts[1], L"Classes")))
    return std::wstring(key);
  std::wstring mapped(parts[0]);
  mapped += L"\\Wow6432Node";
  for (size_t i = 1; i < parts.size(); ++i) {
    mapped += L'\\';
    mapped += parts[i];
  }
  return mapped;
}

bool Registry::IsWin64() {
  std::lock_guard guard(lock_);
  return file(HiveId::LocalMachine).hive.IsWin64();
}

bool Registry::KeyExists(HiveId hive, std::wstring_view key, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  return f.hive.Find(mapView(f, hive, key, view)) != nullptr;
}

bool Registry::CreateKey(HiveId hive, std::wstring_view key, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  std::wstring path = mapView(f, hive, key, view);
  if (f.hive.Find(path)) return true;
  return IsCreatable(path) && change(f, {HeldChange::Kind::CreateKey, std::move(path), {}, {}});
}

std::optional<RegValue> Registry::QueryValue(HiveId hive, std::wstring_view key, std::wstring_view name,
                                             RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  const RegKey* found = f.hive.Find(mapView(f, hive, key, view));
  const RegValue* value = found ? found->FindValue(name) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

bool Registry::SetValue(HiveId hive, std::wstring_view key, std::wstring_view name, const RegValue& value,
                        RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  std::wstring path = mapView(f, hive, key, view);
  return IsCreatable(path) && change(f, {HeldChange::Kind::SetValue, std::move(path), std::wstring(name), value});
}

bool Registry::DeleteValue(HiveId hive, std::wstring_view key, std::wstring_view name, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  return change(f, {HeldChange::Kind::DeleteValue, mapView(f, hive, key, view), std::wstring(name), {}});
}

bool Registry::DeleteKey(HiveId hive, std::wstring_view key, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  return change(f, {HeldChange::Kind::DeleteKey, mapView(f, hive, key, view), {}, {}});
}

std::vector<std::wstring> Registry::SubKeys(HiveId hive, std::wstring_view key, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  std::vector<std::wstring> names;
  if (const RegKey* found = f.hive.Find(mapView(f, hive, key, view)))
    for (const auto& sub : found->subKeys()) names.push_back(fromUtf8(sub->name()));
  return names;
}

std::vector<std::pair<std::wstring, RegValue>> Registry::Values(HiveId hive, std::wstring_view key,
                                                               RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  std::vector<std::pair<std::wstring, RegValue>> values;
  if (const RegKey* found = f.hive.Find(mapView(f, hive, key, view)))
    for (const RegKey::Value& entry : found->values()) values.emplace_back(fromUtf8(entry.name), entry.value);
  return values;
}

}  // namespace plat
