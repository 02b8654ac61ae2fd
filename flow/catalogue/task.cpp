/*
 * Runs the catalogue's tasks as small state machines: a task has one atomic state, tells a
 * listener when it changes, and can hand over to a post task, whose description, status and type
 * it then gives as its own. The download task does the most. Its start picks up an existing
 * record, takes a file that is already whole, or adds a new transfer; the transfer reports back
 * through onProgress and onStateChange, and the latter checks the digest and completes or fails
 * the task. The writeXml and readXml pairs carry a task's fields from one run to the next.
 */
#include "catalogue/task.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "base/helpers.h"
#include "base/log.h"
#include "base/xml.h"
#include "catalogue/download_file_name.h"
#include "catalogue/http.h"
#include "inventory/digest.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Each set holds the texts for pending, in progress, stopped, completed and error, in that order,
// and describeStatus picks from it. The download set differs from the generic one only in its
// error text.
constexpr TaskStatusTexts kGenericTexts{"Pending", "In Progress", "Stopped", "Completed", "Error"};
constexpr TaskStatusTexts kInstallTexts{"Install Pending", "Install In Progress", "Install Stopped",
                                               "Install Completed", "Install error"};
constexpr TaskStatusTexts kUninstallTexts{"Uninstall Pending", "Uninstall In Progress", "Uninstall Stopped",
                                                 "Uninstall Completed", "Uninstall error"};
constexpr TaskStatusTexts kDownloadTexts{"Pending", "In Progress", "Stopped", "Completed", "Download error"};

constexpr char kNoPostTask[] = "Post Process internal error";
constexpr char kNoDownloader[] = "No download manager";
constexpr char kChecksumUnreadable[] = "Checksum failed -- Could not open file";
constexpr char kChecksumFailed[] = "Checksum failed";
// The characters escaped after the first '?' of a silent switch.
constexpr std::string_view kEscapedChars = ":/$+,; \"<>#%{}|\\^~[]`";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The name of the download an install belongs to.
std::string preTaskDisplayName(const vexilTask& task) {
  // The cast gives null both for a missing pre task and for one that is not a download, and the
  // name is empty either way.
  auto pre = std::dynamic_pointer_cast<vexilDownloadTask>(task.getPreTask());
  return pre ? pre->getDisplayName() : std::string();
}

// A plain (fallback) task does no work: it completes at once.
void completeAtOnce(vexilTask& task) { task.setState(TaskComplete); }

}  // namespace

// ---- helpers ----

std::string FormatTransferSize(double value) {
  static constexpr char kUnits[] = "BKMG";
  size_t unit = 0;
  // The test is strict and the last unit is G: 1536 gives "1.5K", 1024 stays "1024.0B", and 5 *
  // 1024^4 gives "5120.0G".
  while (value > 1024 && unit + 1 < sizeof(kUnits) - 1) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%c", value, kUnits[unit]);
  return text;
}

// Escapes only behind the first '?', so "/x?/q a" becomes "/x?%2Fq%20a". The '%' is itself in the
// list and turns into "%25", which lets UnescapeSilentSwitch restore the text exactly.
std::string EscapeSilentSwitch(const std::string& switches) {
  const size_t question = switches.find('?');
  if (question == std::string::npos) return switches;
  std::string out = switches.substr(0, question + 1);
  for (char c : switches.substr(question + 1)) {
    if (kEscapedChars.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    // Room for '%', two hex digits and the ending zero.
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
    out += escaped;
  }
  return out;
}

// Splits at the same first '?' as the escaping, which leaves that character and all before it
// alone, so both agree on where the escaped part begins.
std::string UnescapeSilentSwitch(const std::string& text) {
  const size_t question = text.find('?');
  if (question == std::string::npos) return text;
  return text.substr(0, question + 1) + PercentDecode(std::string_view(text).substr(question + 1));
}

void AddXmlText(xmlNode* parent, const char* name, const std::string& text) {
  // xmlNewTextChild escapes '&' and '<' itself, so the text is handed over unescaped. With a null
  // parent nothing is written.
  if (parent) xmlNewTextChild(parent, nullptr, X(name), X(XmlSafeText(text).c_str()));
}

// An empty checksum gives false, since nothing then proves the file whole; so does a file that
// yields no digest. Letter case does not matter here, unlike in the exact comparisons of the
// download task.
bool IsWholePackage(const std::string& path, const std::string& checksum) {
  if (checksum.empty()) return false;
  const auto digests = DigestFile(s2ws(path), false);
  return digests && plat::equalsNoCase(s2ws(digests->md5), s2ws(checksum));
}

namespace {

// The name, or "copy<N>-" and the name, as the downloader makes a name
// unique (any case).
bool isNameOrItsCopy(const std::wstring& entry, const std::wstring& name) {
  if (plat::equalsNoCase(entry, name)) return true;
  constexpr std::wstring_view kCopy = L"copy";
  // The length test demands at least one digit and keeps the subtraction below from wrapping. For
  // "setup.exe" (9) an entry must be longer than 14, so "copy-setup.exe" (14) fails and
  // "copy1-setup.exe" (15) goes on.
  if (entry.size() <= kCopy.size() + name.size() + 1 || !plat::equalsNoCase(entry.substr(0, kCopy.size()), kCopy))
    return false;
  // Counted from the end, so that a dash inside the name is not taken for the separator.
  const size_t dash = entry.size() - name.size() - 1;
  if (entry[dash] != L'-' || !plat::equalsNoCase(entry.substr(dash + 1), name)) return false;
  for (size_t i = kCopy.size(); i < dash; ++i)
    if (entry[i] < L'0' || entry[i] > L'9') return false;
  return true;
}

}  // namespace

// Finds a file already in the folder that bears the url's name, or a copy's name, and has the
// asked digest. The first match in listing order is returned, and an empty text when there is none
// or an input is empty.
std::string FindWholePackage(const std::string& folder, const std::string& url, const std::string& checksum) {
  const std::string fromUrl = FileNameFromUrl(url);
  if (folder.empty() || checksum.empty() || fromUrl.empty()) return {};
  const std::wstring name = s2ws(SanitizeFileName(fromUrl));
  for (const plat::DirEntry& entry : plat::ListDirectory(s2ws(folder))) {
    // The name is tested first because the digest means reading the whole file. A link is passed
    // over even when its target would match.
    if (entry.isDirectory || entry.isLink || !isNameOrItsCopy(entry.name, name)) continue;
    // Joined as they stand, so the folder has to end in a separator.
    const std::string path = folder + ws2s(entry.name);
    if (IsWholePackage(path, checksum)) return path;
  }
  return {};
}

// Reading stops at the first character that is no digit: "12ab" gives 12, and a text without a
// number gives 0.
int64_t ParseDecimal(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Writes the same 32 bits as an unsigned number: -1 becomes "4294967295", which ParseUint32 turns
// back into -1.
std::string FormatUint32(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

// Read as 64 bits and cut to the low 32, so "4294967297" gives 1.
int32_t ParseUint32(const std::string& text) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

// ---- vexilTask ----

void vexilTask::start() { setState(TaskInProgress); }

// A running post task is stopped before this task's own state changes, so the listener is told
// only after the post task has had its stop. One that still waits in TaskPendingPostProcess is not
// touched.
void vexilTask::stop() {
  if (getState() == TaskInPostProcess)
    if (TaskPtr post = getPostTask()) post->stop();
  setState(TaskStopped);
}

void vexilTask::writeXml(xmlNode* parent) const {
  const std::string error = getErrorDesc();
  if (!error.empty()) AddXmlText(parent, "errorDesc", error);
}

// Walks the whole node list for its own field and passes over other names, so a derived class can
// call this and then walk the same list for its fields.
void vexilTask::readXml(xmlNode* first) {
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name == "errorDesc") store(errorDesc_, GetNodeText(node));
  });
}

// Null outside the two post-process states, also once the task is complete. The state is read
// once, so that both tests see the same value.
TaskPtr vexilTask::postTaskWhilePostProcessing() const {
  const TaskState state = getState();
  return state == TaskPendingPostProcess || state == TaskInPostProcess ? getPostTask() : nullptr;
}

std::string vexilTask::getTaskDescription() const {
  if (TaskPtr post = postTaskWhilePostProcessing()) return post->getTaskDescription();
  return "Generic Task";
}

// The two post-process states are replaced by the post task's own status, and by TaskInProgress
// when there is no post task. A chain is followed to its end, since the post task may answer in
// the same way.
TaskState vexilTask::getTaskStatus() const {
  const TaskState state = getState();
  if (state != TaskPendingPostProcess && state != TaskInPostProcess) return state;
  TaskPtr post = getPostTask();
  return post ? post->getTaskStatus() : TaskInProgress;
}

std::string vexilTask::describeStatus(const TaskStatusTexts& texts) const {
  switch (getState()) {
    case TaskPending: return texts.pending;
    case TaskInProgress: return texts.inProgress;
    case TaskStopped: return texts.stopped;
    case TaskPendingPostProcess:
    case TaskInPostProcess: {
      TaskPtr post = getPostTask();
      return post ? post->getTaskStatusDescription() : kNoPostTask;
    }
    case TaskComplete: return texts.completed;
    case TaskError: {
      const std::string error = getErrorDesc();
      // With the download texts and the description "Checksum failed" this gives "Download error:
      // Checksum failed".
      return error.empty() ? texts.error : std::string(texts.error) + ": " + error;
    }
    default: return {};
  }
}

std::string vexilTask::getTaskStatusDescription() const { return describeStatus(kGenericTexts); }

bool vexilTask::shouldShowIcon() const { return false; }

IconHandle vexilTask::getIcon() const { return nullptr; }

int32_t vexilTask::getProgress() const { return kProgressNone; }

bool vexilTask::canProcessPostTask() const { return getPostTask() != nullptr; }

bool vexilTask::canGotoFile() const { return false; }

void vexilTask::gotoFile() {}

// The text is stored before the state changes, so that a listener told of TaskError already finds
// the reason.
void vexilTask::setError(const std::string& text) {
  store(errorDesc_, text);
  setState(TaskError);
}

TaskKind vexilTask::getTaskType() const {
  if (TaskPtr post = postTaskWhilePostProcessing()) return post->getTaskType();
  return getKind();
}

void vexilTask::resolve() {}

// Links both ways: this task keeps the post task alive, while the link back is weak, so the pair
// does not hold itself in memory. The two locks are taken one after the other and never together,
// which leaves no lock order to keep. The task must already be owned by a shared pointer, or the
// link back stays empty.
void vexilTask::setPostTask(const TaskPtr& post) {
  {
    std::lock_guard guard(fieldsLock_);
    post_ = post;
  }
  if (!post) return;
  std::lock_guard guard(post->fieldsLock_);
  post->pre_ = weak_from_this();
}

TaskPtr vexilTask::getPostTask() const { return locked(post_); }

TaskPtr vexilTask::getPreTask() const {
  std::lock_guard guard(fieldsLock_);
  return pre_.lock();
}

// Held weakly: the next task is not kept alive by this one, and getNextTask gives null once it is
// gone.
void vexilTask::setNextTask(const TaskPtr& next) { store(next_, std::weak_ptr<vexilTask>(next)); }

TaskPtr vexilTask::getNextTask() const {
  std::lock_guard guard(fieldsLock_);
  return next_.lock();
}

std::string vexilTask::getErrorDesc() const { return locked(errorDesc_); }

void vexilTask::setState(TaskState state) {
  // The exchange returns the old state, so when two threads set the same new state only one of
  // them calls the listener, and setting the present state again tells nothing.
  if (state_.exchange(state) != state) stateChanged();
}

// Moves the state only while it is still `from`. False means that the task was in another state,
// which is left as it is, so a caller can claim a step that several threads may try. With `from`
// equal to `to` it succeeds without telling the listener.
bool vexilTask::changeState(TaskState from, TaskState to) {
  int32_t expected = from;
  if (!state_.compare_exchange_strong(expected, to)) return false;
  if (from != to) stateChanged();
  return true;
}

void vexilTask::stateChanged() {
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard guard(listenerLock_);
    // The shared pointer keeps the function alive while it runs, even if setStateListener replaces
    // it meanwhile. It is called outside the lock, so a listener may register another one.
    listener = stateListener_;
  }
  if (listener && *listener) (*listener)();
}

// Counts rather than flags, so that scopes which overlap on one task add up.
vexilTask::TellingItsEnd::TellingItsEnd(vexilTask& task) : task_(task) { ++task_.tellingEnd_; }

vexilTask::TellingItsEnd::~TellingItsEnd() {
  // The count drops before the listener is called, so a listener that looks at it no longer finds
  // this scope in it. The extra call is made only for a task that waits for its post task, even
  // though its state has not changed again.
  --task_.tellingEnd_;
  if (task_.getState() == TaskPendingPostProcess) task_.stateChanged();
}

void vexilTask::setStateListener(std::function<void()> listener) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(listener));
  std::lock_guard guard(listenerLock_);
  stateListener_ = std::move(shared);
}

// ---- the plain classes ----

void vexilUninstTask::start() { completeAtOnce(*this); }

void vexilUninstTask::stop() { setState(TaskStopped); }

void vexilUninstTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  AddXmlText(parent, "sequence", getSequence());
  vexilTask::writeXml(parent);
}

void vexilUninstTask::readXml(xmlNode* first) {
  vexilTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name == "sequence") setSequence(GetNodeText(node));
  });
}

std::string vexilUninstTask::getTaskDescription() const {
  if (TaskPtr post = postTaskWhilePostProcessing()) return post->getTaskDescription();
  return "Uninstall";
}

std::string vexilUninstTask::getTaskStatusDescription() const { return describeStatus(kUninstallTexts); }

void vexilUninstTask::setSequence(const std::string& sequence) { store(sequence_, sequence); }

std::string vexilUninstTask::getSequence() const { return locked(sequence_); }

void vexilSilentInstallTask::start() { completeAtOnce(*this); }

void vexilSilentInstallTask::stop() { setState(TaskStopped); }

void vexilSilentInstallTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  // Only the XML holds the escaped form; readXml undoes it, so getSilentSwitch gives the plain
  // switches.
  AddXmlText(parent, "silentSwitch", EscapeSilentSwitch(getSilentSwitch()));
  vexilTask::writeXml(parent);
}

void vexilSilentInstallTask::readXml(xmlNode* first) {
  vexilTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    if (name == "silentSwitch") setSilentSwitch(UnescapeSilentSwitch(GetNodeText(node)));
  });
}

std::string vexilSilentInstallTask::getTaskDescription() const { return preTaskDisplayName(*this); }

std::string vexilSilentInstallTask::getTaskStatusDescription() const { return describeStatus(kInstallTexts); }

void vexilSilentInstallTask::setSilentSwitch(const std::string& switches) { store(silentSwitch_, switches); }

std::string vexilSilentInstallTask::getSilentSwitch() const { return locked(silentSwitch_); }

void vexilInstallTask::start() { completeAtOnce(*this); }

void vexilInstallTask::stop() { setState(TaskStopped); }

std::string vexilInstallTask::getTaskDescription() const { return preTaskDisplayName(*this); }

std::string vexilInstallTask::getTaskStatusDescription() const { return describeStatus(kInstallTexts); }

void vexilScanTask::start() { completeAtOnce(*this); }

void vexilScanTask::stop() { setState(TaskStopped); }

// ---- vexilDownloadTask ----

vexilDownloadTask::vexilDownloadTask(downloadMgr* downloader) : downloader_(downloader) {
  setKind(TaskKindDownload);
}

vexilDownloadTask::~vexilDownloadTask() {
  if (!record_) return;
  // Detached first, so that the stop is asked for only once the record is no longer tied to the
  // object being destroyed.
  record_->Detach();
  record_->RequestStop();
}

DownloadHandle vexilDownloadTask::getRecord() const { return locked(record_); }

DownloadState vexilDownloadTask::recordState() const {
  const DownloadHandle record = getRecord();
  return record ? record->GetState() : DownloadStopped;
}

// A record that is not in error is picked up again. Otherwise the file on disk decides between
// ending at once and adding a transfer. TaskInProgress is set before all of this, because the
// steps below may already move the state on to complete or to an error.
void vexilDownloadTask::start() {
  cancelRemoval();
  setState(TaskInProgress);
  addSpeedSample(0);
  if (!downloader_) {
    setError(kNoDownloader);
    return;
  }
  DownloadHandle record = getRecord();
  if (record && record->GetState() != DownloadError) {
    // A post task that was stopped or had failed earlier goes back to waiting for its turn.
    if (TaskPtr post = getPostTask()) post->setState(TaskPending);
    // With the transfer already done, only the digest check is left. Otherwise it resumes only
    // when the downloader is working and the record is its own.
    if (record->GetState() == DownloadComplete)
      onStateChange();
    else if (downloader_->GetRunState() == downloadMgr::Working && downloader_->Owns(record.get()))
      downloader_->ResumeDownload(record);
  } else {
    // A download interrupted in an earlier run, or one that failed, goes on
    // into its own file; a file that is already whole is not asked for again.
    StoredFile stored = examineStoredFile();
    // The folder is searched only when the task has no usable file of its own, so a partial file
    // is continued rather than swapped for another one.
    if (stored == StoredFile::None) stored = adoptWholePackage();
    if (stored == StoredFile::Whole) {
      {
        // A record left here is a failed one. With it gone, onStateChange goes by storedWhole_ and
        // not by the old error.
        std::lock_guard guard(fieldsLock_);
        record_.reset();
      }
      storedWhole_ = true;
      onStateChange();
      return;
    }
    storedWhole_ = false;
    const std::string url = getUrl();
    // Path and identity are read before fieldsLock_ is taken below, since their getters take that
    // lock themselves. Both stay empty unless there is a file to continue.
    const std::string partialFile = stored == StoredFile::Partial ? getFilePath() : std::string();
    const auto partialIdentity = stored == StoredFile::Partial ? getFileIdentity() : std::nullopt;
    auto self = std::static_pointer_cast<vexilDownloadTask>(shared_from_this());
    // Held while the download is added, so that its first report finds
    // the record (no report is made on this thread).
    std::lock_guard guard(fieldsLock_);
    record = record_ = downloader_->AddDownload(url, std::weak_ptr<DownloadObserver>(self), false, partialFile,
                                                partialIdentity);
  }
  // A start that failed before any transfer began brings no end report.
  if (record->GetState() == DownloadError && record->FailedAtStart()) onStateChange();
}

// In the post process the transfer is over, so the stop goes to the post task; at other times it
// goes to the record, if the downloader still owns it. The task becomes TaskStopped either way,
// without waiting for the transfer.
void vexilDownloadTask::stop() {
  if (getState() == TaskInPostProcess) {
    if (TaskPtr post = getPostTask()) post->stop();
  } else if (DownloadHandle record = getRecord(); record && downloader_ && downloader_->Owns(record.get())) {
    record->RequestStop();
  }
  setState(TaskStopped);
}

void vexilDownloadTask::writeXml(xmlNode* parent) const {
  if (!parent) return;
  AddXmlText(parent, "displayName", getDisplayName());
  AddXmlText(parent, "productId", getProductId());
  AddXmlText(parent, "versionId", getVersionId());
  AddXmlText(parent, "url", getUrl());
  AddXmlText(parent, "filePath", getFilePath());
  // Written only when known. A task read back without it cannot tell an existing file for its own,
  // and examineStoredFile then forgets the path.
  if (const auto identity = getFileIdentity()) AddXmlText(parent, "fileIdentity", plat::FileIdentityText(*identity));
  AddXmlText(parent, "checksum", getChecksum());
  AddXmlText(parent, "bytesdown", std::to_string(getBytesDown()));
  AddXmlText(parent, "filesize", std::to_string(getFileSize()));
  vexilTask::writeXml(parent);
}

void vexilDownloadTask::readXml(xmlNode* first) {
  vexilTask::readXml(first);
  ForEachXmlField(first, [this](const std::string& name, xmlNode* node) {
    const std::string text = GetNodeText(node);
    // Taken anew for each field, after the node's text is read. A negative stored count becomes 0.
    std::lock_guard guard(fieldsLock_);
    if (name == "displayName") displayName_ = text;
    else if (name == "productId") productId_ = text;
    else if (name == "versionId") versionId_ = text;
    else if (name == "url") url_ = text;
    else if (name == "filePath") filePath_ = text;
    else if (name == "fileIdentity") fileIdentity_ = plat::ParseFileIdentity(text);
    else if (name == "checksum") checksum_ = text;  // as stored
    else if (name == "bytesdown") bytesdown_ = std::max<int64_t>(ParseDecimal(text), 0);
    else if (name == "filesize") filesize_ = std::max<int64_t>(ParseDecimal(text), 0);
  });
}

std::string vexilDownloadTask::getTaskDescription() const {
  // Unlike the base class, a complete task is also described by its post task. A vexilInstallTask
  // there answers with the display name of its pre task, which leads back to this download.
  const TaskState state = getState();
  if (state == TaskPendingPostProcess || state == TaskInPostProcess || state == TaskComplete)
    if (TaskPtr post = getPostTask()) return post->getTaskDescription();
  const std::string name = getDisplayName();
  return name.empty() ? getUrl() : name;
}

std::string vexilDownloadTask::getTaskStatusDescription() const {
  const TaskState state = getState();
  // Failed by its install: the install's failure.
  if (TaskPtr post = getPostTask(); state == TaskError && post && post->getState() == TaskError)
    return post->getTaskStatusDescription();
  if (state == TaskComplete) {
    TaskPtr post = getPostTask();
    return post ? post->getTaskStatusDescription() : kDownloadTexts.completed;
  }
  // A file that was found whole has no record, and so no transfer to describe.
  if (state != TaskInProgress || !getRecord()) return describeStatus(kDownloadTexts);
  switch (recordState()) {
    case DownloadQueued: return "Download pending";
    // With 1536 bytes of 3145728 at 2048 a second the text is "1.5K of 3.0M at 2.0Kps".
    case DownloadRunning:
      return FormatTransferSize(static_cast<double>(getBytesDown())) + " of " +
             FormatTransferSize(static_cast<double>(getFileSize())) + " at " +
             FormatTransferSize(getAverageSpeed()) + "ps";
    case DownloadError: return "Error durring download";
    default: return kDownloadTexts.inProgress;
  }
}

// An unknown size gives 0, and a count beyond the size stays at 100. The fraction is cut, not
// rounded: 999 of 1000 bytes give 99, so 100 is not shown early.
int32_t vexilDownloadTask::percentDone() const {
  const int64_t bytes = getBytesDown(), size = getFileSize();
  if (bytes <= 0 || size <= 0) return 0;
  return static_cast<int32_t>(std::min(static_cast<double>(bytes) / static_cast<double>(size) * 100.0, 100.0));
}

int32_t vexilDownloadTask::getProgress() const {
  switch (getState()) {
    case TaskPending: return kProgressUnknown;
    // A queued transfer has no measure yet, so it shows as unknown rather than as 0 percent.
    case TaskInProgress: return recordState() == DownloadQueued ? kProgressUnknown : percentDone();
    case TaskPendingPostProcess:
    case TaskInPostProcess: return kProgressUnknown;
    default: return kProgressNone;
  }
}

void vexilDownloadTask::OnDownloadProgress(int64_t bytesPerSecond, int64_t bytesDone, int64_t totalSize) {
  onProgress(bytesPerSecond, bytesDone, totalSize);
}

void vexilDownloadTask::OnDownloadFinished() { onStateChange(); }

void vexilDownloadTask::onProgress(int64_t speed, int64_t bytesReceived, int64_t fileSize) {
  // The count goes last: a reader that sees it sees the file it is in, the
  // whole size and the speed with it.
  takeRecordPaths();
  filesize_ = fileSize;
  addSpeedSample(speed);
  bytesdown_ = bytesReceived;
}

void vexilDownloadTask::takeRecordPaths() {
  const DownloadHandle record = getRecord();
  if (!record) return;
  // Everything is read from the record before fieldsLock_ is taken, so no call into the record
  // runs under the task's lock. From here on getUrl gives the record's address.
  std::string path = record->GetFilePath(), url = record->GetUrl();
  auto identity = record->GetFileIdentity();
  std::lock_guard guard(fieldsLock_);
  filePath_ = std::move(path);
  fileIdentity_ = identity;
  url_ = std::move(url);
}

std::optional<plat::FileIdentity> vexilDownloadTask::getFileIdentity() const {
  // A record knows best which file it writes; the stored identity serves a task that was read from
  // XML or took over a whole file.
  if (const DownloadHandle record = getRecord()) return record->GetFileIdentity();
  return locked(fileIdentity_);
}

// Gives the path only when it lies in the download folder, the task knows its file's identity, and
// the file now under that name still has it. A file that was replaced under the same name fails
// the last test, and callers then leave it alone.
std::string vexilDownloadTask::ownFile() const {
  const std::string path = getFilePath();
  if (path.empty() || !downloader_ || !IsFileInFolder(downloader_->GetDownloadFolder(), path)) return {};
  const auto identity = getFileIdentity();
  return identity && plat::GetFileIdentity(s2ws(path)) == identity ? path : std::string();
}

void vexilDownloadTask::forgetFile() {
  std::lock_guard guard(fieldsLock_);
  filePath_.clear();
  fileIdentity_.reset();
}

// A running or queued transfer is discarded without judging its file. Otherwise the file goes only
// when it is the task's own and not whole. With no record the deletion itself checks the identity
// again, in case the file was swapped since.
void vexilDownloadTask::discardFile() {
  const DownloadHandle record = getRecord();
  const DownloadState transfer = record ? record->GetState() : DownloadStopped;
  if (transfer != DownloadRunning && transfer != DownloadQueued) {
    const std::string path = ownFile();
    if (path.empty() || IsWholePackage(path, getChecksum())) return;  // not ours, or whole
  }
  if (record) {
    record->Discard();
  } else if (const auto identity = getFileIdentity()) {
    plat::DeleteFileIfSame(s2ws(getFilePath()), *identity);
  }
  forgetFile();
}

// The post task is not started here: the state says that it is due, and the listener hears of it.
void vexilDownloadTask::complete() { setState(getPostTask() ? TaskPendingPostProcess : TaskComplete); }

// Judges the file that the task remembers: None to go on without it, Partial to fetch into it,
// Whole to fetch nothing. It uses downloader_ unchecked, so start tests that first.
vexilDownloadTask::StoredFile vexilDownloadTask::examineStoredFile() {
  const std::string path = getFilePath();
  // Only a file of the download folder is the task's own.
  if (path.empty() || !IsFileInFolder(downloader_->GetDownloadFolder(), path)) return StoredFile::None;
  const auto info = plat::GetFileInfo(s2ws(path));
  // Gone: it starts again under its name.
  if (!info) return StoredFile::Partial;
  // Another file under the name (or one the task cannot tell for its own)
  // is left alone: the download starts afresh under a name of its own.
  if (ownFile().empty()) {
    forgetFile();
    return StoredFile::None;
  }
  if (info->size == 0) return StoredFile::Partial;
  // With 1000 bytes expected and no match, a file of 400 goes on by range, while one of 1200 is
  // deleted first.
  const int64_t size = static_cast<int64_t>(info->size), expected = getFileSize();
  const std::string checksum = getChecksum();
  bool whole = false;
  // Where there is a checksum it decides alone; the size counts only without one.
  if (!checksum.empty()) {
    const auto digests = DigestFile(s2ws(path), false);
    whole = digests && digests->md5 == checksum;
  } else {
    whole = expected > 0 && size == expected;
  }
  if (whole) {
    bytesdown_ = size;
    filesize_ = size;
    return StoredFile::Whole;
  }
  // Of an unknown size, or shorter than the whole: it goes on by range.
  if (expected <= 0 || size < expected) return StoredFile::Partial;
  // As long as the whole or longer, but not what was asked for: a range
  // past its end would only be refused, so it starts again from the first
  // byte, in the same file.
  if (const auto identity = getFileIdentity()) plat::DeleteFileIfSame(s2ws(path), *identity);
  return StoredFile::Partial;
}

vexilDownloadTask::StoredFile vexilDownloadTask::adoptWholePackage() {
  // FindWholePackage finds nothing without a checksum, so a file is not taken over on its name
  // alone.
  const std::string path = FindWholePackage(downloader_->GetDownloadFolder(), getUrl(), getChecksum());
  // Asked for again, as the file may have gone since the search.
  const auto info = path.empty() ? std::nullopt : plat::GetFileInfo(s2ws(path));
  if (!info) return StoredFile::None;
  {
    std::lock_guard guard(fieldsLock_);
    filePath_ = path;
    // Recorded so that ownFile accepts the adopted file as the task's own later on.
    fileIdentity_ = plat::GetFileIdentity(s2ws(path));
  }
  bytesdown_ = static_cast<int64_t>(info->size);
  filesize_ = static_cast<int64_t>(info->size);
  return StoredFile::Whole;
}

void vexilDownloadTask::discardFailedFile() {
  // Both are read before the record is dropped and the file forgotten, since the answers come from
  // there.
  const std::string path = ownFile();
  const auto identity = getFileIdentity();
  {
    // A resume fetches the package afresh instead of judging this file again.
    std::lock_guard guard(fieldsLock_);
    record_.reset();
  }
  storedWhole_ = false;
  forgetFile();
  // A file that is no longer the task's own stays where it is, and that is not logged.
  if (path.empty() || !identity) return;
  if (!plat::DeleteFileIfSame(s2ws(path), *identity))
    ReportLog(L"*** Error in vexilDownloadTask::onStateChange(): " + s2ws(path) + L" failed its checksum and could not be deleted");
}

// The one place where a download ends. It is reached from the transfer's finish report, and from
// start for a record that is already complete, for one that failed at once and for a stored file
// that is whole. With neither a record nor such a file there is nothing to judge, and the state
// stays.
void vexilDownloadTask::onStateChange() {
  const DownloadHandle record = getRecord();
  if (record) {
    takeRecordPaths();
    if (record->GetState() == DownloadError) {
      setError(record->GetErrorText());
      return;
    }
  } else if (!storedWhole_) {
    return;
  }
  // Without a checksum there is nothing to compare, and the download completes as it is.
  const std::string expected = getChecksum();
  if (expected.empty()) {
    complete();
    return;
  }
  // A file that cannot be read stays on disk with its record, whereas a mismatch removes both, so
  // only the latter makes a resume fetch from the first byte.
  const auto digests = DigestFile(s2ws(getFilePath()), false);
  if (!digests)
    setError(kChecksumUnreadable);
  else if (digests->md5 == expected)
    complete();
  else {
    // Never left in the download folder under the installer's name.
    discardFailedFile();
    // Set after the file is discarded, so that a listener which restarts the task at once finds
    // the old record and path gone.
    setError(kChecksumFailed);
  }
}

void vexilDownloadTask::addSpeedSample(int64_t speed) {
  // Each sample is held to 32 bits and the sum is taken in 64, so it cannot overflow.
  const auto sample = static_cast<int32_t>(std::clamp<int64_t>(speed, INT32_MIN, INT32_MAX));
  std::lock_guard guard(fieldsLock_);
  speedSamples_[speedIndex_] = sample;
  // The index wraps, so each new sample replaces the oldest. The divisor below is the whole ring,
  // also before it has filled, and a negative average becomes 0.
  speedIndex_ = (speedIndex_ + 1) % kSpeedSamples;
  const int64_t sum = std::accumulate(speedSamples_.begin(), speedSamples_.end(), int64_t{0});
  averageSpeed_ = static_cast<int32_t>(std::max<int64_t>(sum / static_cast<int64_t>(kSpeedSamples), 0));
}

int32_t vexilDownloadTask::getAverageSpeed() const { return averageSpeed_; }

std::string vexilDownloadTask::getUrl() const { return locked(url_); }
std::string vexilDownloadTask::getDataWarehouseUrl() const { return locked(dataWarehouseUrl_); }
std::string vexilDownloadTask::getDisplayName() const { return locked(displayName_); }
std::string vexilDownloadTask::getVersionId() const { return locked(versionId_); }
std::string vexilDownloadTask::getProductId() const { return locked(productId_); }
std::string vexilDownloadTask::getChecksum() const { return locked(checksum_); }
std::string vexilDownloadTask::getFilePath() const { return locked(filePath_); }
void vexilDownloadTask::setUrl(const std::string& url) { store(url_, url); }
void vexilDownloadTask::setDataWarehouseUrl(const std::string& url) { store(dataWarehouseUrl_, url); }
void vexilDownloadTask::setDisplayName(const std::string& name) { store(displayName_, name); }
void vexilDownloadTask::setVersionId(const std::string& id) { store(versionId_, id); }
void vexilDownloadTask::setProductId(const std::string& id) { store(productId_, id); }
// Kept in lower case because examineStoredFile and onStateChange compare it with the digest
// exactly.
void vexilDownloadTask::setChecksum(const std::string& checksum) {
  std::string lower = checksum;
  LowerCaseInPlace(lower);
  store(checksum_, std::move(lower));
}
void vexilDownloadTask::setBytesDown(int64_t bytes) { bytesdown_ = bytes; }
void vexilDownloadTask::setFileSize(int64_t bytes) { filesize_ = bytes; }
int64_t vexilDownloadTask::getBytesDown() const { return bytesdown_; }
int64_t vexilDownloadTask::getFileSize() const { return filesize_; }
