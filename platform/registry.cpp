#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/held_changes.h"
#include "platform/host_file.h"
#include "platform/notices.h"
#include "platform/reg_hive.h"
#include "platform/reg_hive_text.h"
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

// How many UTF-16 units the text takes, as Windows counts a name's length.
size_t utf16Length(std::wstring_view text) {
  return text.size() + static_cast<size_t>(std::count_if(text.begin(), text.end(), [](wchar_t c) { return c > 0xFFFF; }));
}

// Why Windows refuses to create the key (too deep, or a key name too long)
// or to set a value of that name in it; nullopt when it takes it. (It runs
// at every change: the parts are looked at where they lie.)
std::optional<std::wstring> whyRefused(std::wstring_view path, const std::wstring_view* valueName) {
  size_t depth = 0;
  std::wstring_view part;
  for (hive_text::PathParts parts(path); parts.Next(part);) ++depth;
  if (depth > kMaxKeyDepth) return L"it is deeper than " + std::to_wstring(kMaxKeyDepth) + L" keys";
  for (hive_text::PathParts parts(path); parts.Next(part);)
    if (utf16Length(part) > Registry::kMaxKeyNameLength)
      return L"a key name in it is longer than " + std::to_wstring(Registry::kMaxKeyNameLength) + L" characters";
  if (valueName && utf16Length(*valueName) > Registry::kMaxValueNameLength)
    return L"the value's name is longer than " + std::to_wstring(Registry::kMaxValueNameLength) + L" characters";
  return std::nullopt;
}

// True when Windows takes the key (and the value); else a notice says why not.
bool mayCreate(std::wstring_view path, const std::wstring_view* valueName = nullptr) {
  const auto why = whyRefused(path, valueName);
  if (why) Notice(L"registry: the change of " + std::wstring(path) + L" is refused, as " + *why);
  return !why;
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

// One save of a hive at a time, waited for until a time. A mutex and a
// condition variable rather than std::timed_mutex: the timed lock's wait
// (pthread_mutex_clocklock) is invisible to ThreadSanitizer's runtime, which
// then takes its unlock for the unlock of a mutex never locked.
class SaveTurn {
 public:
  bool try_lock_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_until(guard, until, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

}  // namespace

// A hive and its file. The tree holds what the file held when it was last
// read or written, with the changes not yet saved made on it: the burst
// being saved now (saving) and those made since it began (unsaved). The
// registry's lock guards every member except saveLock and text; `saving` is
// written only by the save that holds saveLock, and `text` used only by it.
struct Registry::HiveFile {
  using Clock = std::chrono::steady_clock;
  using SaveOutcome = Registry::SaveOutcome;

  HiveFile(fs::path file, std::string_view relativeTo, HiveId hiveId)
      : path(std::move(file)),
        prefix(path.parent_path()),
        journal(path.string() + ".journal"),
        base(relativeTo),
        id(hiveId),
        hive(base),
        watch(path) {}

  // Reads the file (again) when it is new to us or changed since we last
  // read or wrote it, and makes the changes not yet saved again on it. Its
  // status is looked at only when the watch says it may have changed.
  void Refresh() {
    const HiveWatch::Change change = watch.Check();
    if (loaded && change == HiveWatch::Change::None) return;
    const FileStamp now = currentStamp(path);
    const bool first = !loaded;
    if (!loaded || now != seen || change == HiveWatch::Change::Written) Reload(now);
    if (first && writable) TakeJournal();
  }

  // The changes a run before kept in the journal (FlushAll) come before
  // this run's, guarded, and are saved with the next burst.
  void TakeJournal() {
    std::optional<std::string> bytes = ReadRegularFile(journal, kMaxHiveFile);
    if (!bytes) return;  // none (or none to read: it stays, and says so at the next end)
    auto kept = HeldChanges::Decode(*bytes);
    if (!kept || kept->first != id) {
      Notice(L"registry: " + PathText(journal) + L" holds no changes of this hive; it is left as it is");
      return;
    }
    kept->second.ApplyTo(hive, CurrentClock().Now());
    if (!dirty()) dueAt = Clock::now();
    PutBack(std::move(kept->second));
    journalBytes = std::move(bytes);
  }

  // Once nothing is held, the journal is removed, while it holds what we
  // read or wrote (another process of ours may have written it since).
  void DropJournal() {
    if (!journalBytes || held()) return;
    if (ReadRegularFile(journal, kMaxHiveFile) == journalBytes) ::unlink(journal.c_str());
    journalBytes.reset();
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
    RegKey* key = hive.Find(change.key);
    if (change.kind == HeldChange::Kind::SetValue || change.kind == HeldChange::Kind::DeleteValue) {
      const RegValue* now = key ? std::as_const(*key).FindValue(change.name) : nullptr;
      change.guarded = true;
      if (now) change.before = *now;
    }
    const bool changed = ApplyChange(change, hive, key, CurrentClock().Now());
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
      std::string room;
      if (static_cast<size_t>(st.st_size) <= kMaxHiveFile) room.reserve(RegHive::TextRoom(static_cast<size_t>(st.st_size)));
      text = ReadToEnd(fd, kMaxHiveFile, std::move(room));
    }
    ::close(fd);
    if (!text) {
      writable = false;
    } else if (text->find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = RegHive::Parse(*text);
      writable = parsed.has_value();
      if (parsed) hive = std::move(*parsed);
    }
    lastRead = writable && text ? std::move(*text) : std::string();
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
    DropJournal();
  }

  // The burst goes back before the changes made meanwhile, to be saved at
  // the next try (a burst still being handed over, putBack false, stays
  // where it is); the first failure of a row is named in a notice.
  // `outcome` says what a later try can do.
  SaveOutcome SaveFailed(const std::wstring& why, SaveOutcome outcome = SaveOutcome::kWaiting, bool putBack = true) {
    if (putBack) {
      PutBack(std::move(saving));
      saving.Clear();
    }
    if (!failing) Notice(L"registry: cannot save " + PathText(path) + L" (" + why + L"); its changes are kept to be saved again");
    failing = true;
    dueAt = Clock::now();
    return outcome;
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
  fs::path journal;  // the changes a last save could not save, kept for later
  std::string_view base;
  HiveId id;
  RegHive hive;
  HiveWatch watch;
  HeldChanges saving;         // the burst a save is writing or handing over
  HeldChanges unsaved;        // made since that save began
  Clock::time_point dueAt;    // the first unsaved change (or the last failed save)
  FileStamp seen;
  bool loaded = false;
  bool writable = true;
  bool failing = false;     // the last save failed
  std::optional<std::string> journalBytes;  // what the journal held when we read or wrote it
  SaveTurn saveLock;          // one save of the hive at a time
  // The hand-over of `saving` while under way (Registry::startHandOver),
  // and what was taken out of the burst before it began; used only by the
  // save that holds saveLock. `abandon` ends it (declared first, so that
  // it outlives the run that reads it).
  std::atomic<bool> abandon{false};
  HeldChanges uncarried;
  std::future<HandOverAnswer> handing;
  // The text of the last save, whose buffer the next one writes into: a
  // save makes its text in memory already in use (about the file's size,
  // kept between saves) instead of in new pages.
  std::string text;
  // The text last read, in room for the text of its next save: the first
  // save after a load (or a reload) writes into it rather than into new
  // pages, and frees the other buffer. Guarded by the registry's lock.
  std::string lastRead;
};

// ---- Registry ----

Registry::Registry(fs::path userReg, fs::path systemReg, std::chrono::milliseconds saveDelay,
                   std::chrono::milliseconds lockWait)
    : user_(std::make_unique<HiveFile>(std::move(userReg), kUserBase, HiveId::CurrentUser)),
      system_(std::make_unique<HiveFile>(std::move(systemReg), kMachineBase, HiveId::LocalMachine)),
      saveDelay_(saveDelay),
      lockWait_(lockWait),
      saver_([this] { SaveWhenDue(); }) {
  // A hive with a journal is read now, so that the saver saves what it kept.
  std::lock_guard guard(lock_);
  for (HiveFile* f : {user_.get(), system_.get()})
    if (::access(f->journal.c_str(), F_OK) == 0) f->Refresh();
  changed_.notify_all();
}

Registry::~Registry() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;  // the delayed save gives way (its hand-over under way goes on)
  }
  changed_.notify_all();
  saver_.join();
  FlushAll();
  for (HiveFile* f : {user_.get(), system_.get()}) f->abandon = true;  // a hand-over under way is ended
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
    if (!f.handing.valid()) {
      if (!f.dirty()) return SaveOutcome::kNothingToSave;
      f.BeginSave();
    }
  }
  if (f.handing.valid() || WineserverServes(f.prefix)) return handOver(f, id, time);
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
    return f.SaveFailed(L"its folder cannot be opened", SaveOutcome::kFailedForGood);
  }
  {
    std::lock_guard guard(lock_);
    f.Refresh();
    if (!f.writable) return f.SaveFailed(L"it is no longer a hive", SaveOutcome::kFailedForGood);
    std::string buffer = std::move(f.lastRead.capacity() > f.text.capacity() ? f.lastRead : f.text);
    f.lastRead = std::string();  // whichever buffer was not taken is freed
    f.text = f.hive.Serialize(std::move(buffer));
  }
  const auto written = replaceFile(f.path, f.text);
  const int error = errno;
  locked.reset();  // lets the folder's lock go
  std::lock_guard guard(lock_);
  if (!written)
    return f.SaveFailed(L"it cannot be written", mayPass(error) ? SaveOutcome::kWaiting : SaveOutcome::kFailedForGood);
  if (currentStamp(f.path) == *written) f.seen = *written;  // else another writer's is read next
  return SaveOutcome::kWritten;
}

namespace {

HeldChange changeOf(HeldChange::Kind kind, std::wstring key, std::wstring_view name = {}, const RegValue& value = {}) {
  HeldChange change;
  change.kind = kind;
  change.key = std::move(key);
  change.name = name;
  change.value = value;
  return change;
}

// Names the change for a notice.
std::wstring describe(const HeldChange& change) {
  const bool ofValue = change.kind == HeldChange::Kind::SetValue || change.kind == HeldChange::Kind::DeleteValue;
  return L"the change of " + change.key + (ofValue ? L"\\" + change.name : L"");
}

}  // namespace

// Wine may start more slowly than a caller waits (a busy machine): the run
// goes on after its caller's time, for the delayed save's time at least,
// and the next save takes its answer instead of starting Wine anew. It ends
// early when the registry is destroyed.
void Registry::startHandOver(HiveFile& f, HiveId id, const HandOverTime& time) {
  {
    std::lock_guard guard(lock_);
    f.uncarried = f.saving.TakeUncarried();
    f.PutBack(HeldChanges(f.uncarried));
  }
  if (f.saving.empty()) return;
  const HandOverTime runTime{std::max(time.until, HiveFile::Clock::now() + kDelayedSaveWait), &f.abandon};
  f.handing = std::async(std::launch::async, [prefix = f.prefix, id, burst = f.saving, runTime] {
    return HandToWineserver(prefix, id, burst, runTime);
  });
}

// The burst without what Wine cannot take goes to the server, which answers
// for each change. What it made, held already or holds a later change of
// (that change stands) is saved; what it refused waits for the server's end
// with what it cannot take; what it did not answer for in time is handed
// over again at the next try. The file is left to the server.
Registry::SaveOutcome Registry::handOver(HiveFile& f, HiveId id, const HandOverTime& time) {
  if (!f.handing.valid()) startHandOver(f, id, time);
  while (f.handing.valid() && f.handing.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (time.Stopped() || time.Left() == std::chrono::milliseconds(0)) {
      std::lock_guard guard(lock_);
      return f.SaveFailed(L"the running wineserver did not answer for its changes in time; they are still being "
                          L"handed over",
                          SaveOutcome::kWaiting, false);
    }
  }
  const HandOverAnswer answer = f.handing.valid() ? f.handing.get() : HandOverAnswer{};
  HeldChanges uncarried = std::move(f.uncarried);
  f.uncarried.Clear();
  HeldChanges held;
  const HeldChange* firstRefused = nullptr;
  bool unanswered = false;
  size_t at = 0;
  f.saving.ForEach([&](const HeldChange& change) {
    const ChangeFate fate = at < answer.fates.size() ? answer.fates[at] : ChangeFate::kUnanswered;
    ++at;
    if (fate != ChangeFate::kFailed && fate != ChangeFate::kUnanswered) return;
    HeldChange kept = change;
    kept.refusedByWine = fate == ChangeFate::kFailed;
    if (kept.refusedByWine && !firstRefused) firstRefused = &change;
    unanswered = unanswered || fate == ChangeFate::kUnanswered;
    held.Add(std::move(kept));
  });
  std::lock_guard guard(lock_);
  f.Refresh();  // a save of the server's made before it took the burst is read with the burst made on it
  if (uncarried.empty() && held.empty()) {
    f.Saved();
    return SaveOutcome::kHandedOver;
  }
  std::wstring why;
  if (unanswered) {
    why = L"the running wineserver did not answer for its changes in time (" + answer.why + L")";
  } else if (firstRefused) {
    why = describe(*firstRefused) + L" was refused by the running wineserver (" + answer.why +
          L"); it waits for the server's end";
  } else {
    const HeldChange& first = *uncarried.First();
    why = describe(first) + L" cannot be handed to the running wineserver, as " + WhyImportCannotCarry(first) +
          L"; it waits for the server's end";
  }
  f.saving = std::move(held);
  return f.SaveFailed(why, unanswered ? SaveOutcome::kWaiting : SaveOutcome::kUntilServerEnds);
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

Registry::FinalSave Registry::FlushAll(std::chrono::milliseconds within) {
  const HandOverTime time{HiveFile::Clock::now() + within};
  for (;;) {
    const std::chrono::milliseconds lockWait = std::min(time.Left(), lockWait_);
    const SaveOutcome user = save(HiveId::CurrentUser, time, lockWait);
    const SaveOutcome system = save(HiveId::LocalMachine, time, lockWait);
    if (IsSaved(user) && IsSaved(system)) return FinalSave::kSaved;
    const bool mayPassSoon = user == SaveOutcome::kWaiting || system == SaveOutcome::kWaiting;
    if (!mayPassSoon || time.Left() == std::chrono::milliseconds(0)) break;
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), time.Left()));
  }
  FinalSave outcome = FinalSave::kKeptForLater;
  for (HiveId id : {HiveId::CurrentUser, HiveId::LocalMachine})
    if (!keepForLater(id == HiveId::CurrentUser ? *user_ : *system_, id)) outcome = FinalSave::kLost;
  return outcome;
}

// Written whole over the last journal (atomic_file.h), which it holds too.
bool Registry::keepForLater(HiveFile& f, HiveId id) {
  std::string bytes;
  {
    std::lock_guard guard(lock_);
    if (!f.held()) return true;
    HeldChanges held(f.saving);
    held.Add(f.unsaved);
    bytes = held.Encode(id);
  }
  const bool kept = ReplaceFile(f.journal, bytes).has_value();
  std::lock_guard guard(lock_);
  if (kept) {
    f.journalBytes = std::move(bytes);
    Notice(L"registry: the changes to " + PathText(f.path) + L" that could not be saved before the end are kept in " +
           PathText(f.journal) + L", to be saved at the next start or once the wineserver has ended");
  } else {
    Notice(L"registry: changes to " + PathText(f.path) + L" could not be saved before the end, nor kept in " +
           PathText(f.journal) + L"; they are lost");
  }
  return kept;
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
  return mayCreate(path) && change(f, changeOf(HeldChange::Kind::CreateKey, std::move(path)));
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
  return mayCreate(path, &name) && change(f, changeOf(HeldChange::Kind::SetValue, std::move(path), name, value));
}

bool Registry::DeleteValue(HiveId hive, std::wstring_view key, std::wstring_view name, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  return change(f, changeOf(HeldChange::Kind::DeleteValue, mapView(f, hive, key, view), name));
}

bool Registry::DeleteKey(HiveId hive, std::wstring_view key, RegView view) {
  std::lock_guard guard(lock_);
  HiveFile& f = file(hive);
  return change(f, changeOf(HeldChange::Kind::DeleteKey, mapView(f, hive, key, view)));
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
