// The utilities tab: the page's cleaner commands, the cleaner's events as
// page calls, the browser question and the cleaner's setup.
#include "page/cleaner_page.h"

#include <cassert>

#include "page/business_flow.h"
#include "page/format_string.h"
#include "page/script_literal.h"

namespace page {
namespace {

// Prints without decimals or exponent, and beyond the range of an int: 3e9 becomes "3000000000".
std::string numberText(double value) { return FormatString("%.0f", value); }

std::string detailEntry(const SorvanDetailEntry& entry) {
  return "{ \"name\" : " + ScriptLiteral(SorvanEntryName(entry.text)) + ", \"path\" : " + ScriptLiteral(entry.text) +
         ", \"size\" : " + numberText(entry.size) + " }";
}

// Whatever is not the scan stage is treated as cleaning by the callers.
bool isScan(const SorvanResultFacade& record) { return record.stage == SorvanStageScan; }

}  // namespace

// Gives the short name for the list: "C:\Temp\a.tmp" becomes "a.tmp", a text without a slash stays
// whole, and one that starts with "http" is shown as "(url)".
std::wstring SorvanEntryName(std::wstring_view text) {
  if (text.substr(0, 4) == L"http") return L"(url)";
  const size_t slash = text.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? text : text.substr(slash + 1));
}

// Null details still yield a complete call, with start index 0 and an empty list, so the page gets
// a reply either way. With start index 40 and two items it reads "startindex" : 40,
// "numOfElements" : 2.
std::string SorvanDetailsScript(int32_t stage, int32_t category, int32_t startIndex, const SorvanDetails* details) {
  std::string entries;
  size_t written = 0;
  if (details) {
    for (const auto& entry : details->items) {
      if (written++ > 0) entries += ", \r\n";
      entries += detailEntry(entry);
    }
  } else {
    startIndex = 0;
  }
  // Entries are appended after formatting, so a percent sign in a path is never read as a format
  // directive.
  return FormatString("sorvan.Details( { \"startindex\" : %d, \"numOfElements\" : %zu, \"category\" : %d, "
                      "\"stage\" : %d, \"details\" : [ ",
                      startIndex, written, category, stage) +
         entries + " ] } )";
}

// Maps one event to the page call for its stage: a finished category 2 with value 35 in a scan
// gives "sorvan.ScanEnd( 2, 35 );". An event without a page call gives an empty string, which
// OnSorvanResult does not send.
std::string SorvanEventScript(const SorvanResultFacade& record) {
  const bool scan = isScan(record);
  switch (record.event) {
    case SorvanEventStarted: return scan ? "sorvan.StartBatchScan( )" : "sorvan.StartBatchClean( )";
    case SorvanEventProgress:
      // The text may be null, and a wstring_view must not be built from a null pointer, so an
      // empty literal takes its place.
      return std::string(scan ? "sorvan.ScanProgress( " : "sorvan.CleanProgress(") +
             FormatString("%d, %d, ", record.category, record.value) +
             ScriptLiteral(std::wstring_view(record.text ? record.text : L"")) + ", " + numberText(record.size) +
             " );";
    case SorvanEventAborted:
    case SorvanEventStartRefused:
      return (scan ? "sorvan.ScanAbort( " : "sorvan.CleanAbort(") +
             FormatString("%d, %d );", record.category, record.value);
    case SorvanEventCategoryCancelled:
      return (scan ? "sorvan.CancelScan( " : "sorvan.CancelClean( ") + FormatString("%d );", record.category);
    case SorvanEventCategoryFinished:
      return (scan ? "sorvan.ScanEnd( " : "sorvan.CleanEnd(") +
             FormatString("%d, %d );", record.category, record.value);
    case SorvanEventBatchFinished: return scan ? "sorvan.EndBatchScan( )" : "sorvan.EndBatchClean( )";
    default: return {};
  }
}

std::string UtilBadgeCountScript(int32_t count) { return FormatString("UtilBadgeCount( %d );", count); }

// ---- the business flow's cleaner half ----

void BusinessFlowHandler::OnSorvanCmd(SorvanCommand command, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                                      bool named) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  // The stop that follows "install", and a word the page does not have,
  // must not stop a running scan.
  if (!named) return;
  SorvanFacade* facade = SorvanFacade::GetInstance();
  switch (command) {
    case SorvanCommand::StartScan: facade->StartScan(static_cast<uint32_t>(p2)); break;
    case SorvanCommand::StopScan: facade->StopScan(); break;
    case SorvanCommand::StartClean: facade->StartClean(static_cast<uint32_t>(p2)); break;
    case SorvanCommand::StopClean: facade->StopClean(); break;
    case SorvanCommand::GetCount:
      // The page passes category first and stage second, while the facade takes the stage first;
      // the reply keeps the page's order.
      scripts_.ExecuteScript(FormatString(
          "sorvan.Count(%d, %d, %d);", p2, p3,
          facade->GetCount(static_cast<SorvanStage>(p3), static_cast<SorvanCategory>(p2))));
      break;
    case SorvanCommand::GetDetails: SendSorvanDetails(p3, p2, p4, p5); break;
  }
}

void BusinessFlowHandler::SendSorvanDetails(int32_t stage, int32_t category, int32_t startIndex, int32_t) {
  SorvanFacade* facade = SorvanFacade::GetInstance();
  const auto bucketStage = static_cast<SorvanStage>(stage);
  const auto bucketCategory = static_cast<SorvanCategory>(category);
  const SorvanDetails* details = facade->LockDetails(bucketStage, bucketCategory);
  // The script is built while the details are locked, since it reads their items, and sent only
  // after the unlock. Null means there is nothing to unlock.
  std::string script = SorvanDetailsScript(stage, category, startIndex, details);
  if (details) facade->UnlockDetails(bucketStage, bucketCategory);
  scripts_.ExecuteScript(std::move(script));
}

void BusinessFlowHandler::OnSorvanResult(SorvanResultFacade& record) {
  // The current tab is looked at for each event, so a run that began in view can end in the
  // background; both branches therefore maintain cleanerBusy_.
  if (currentTab_ != TabUtilities) {
    OnSorvanResultInBackground(record);
    return;
  }
  switch (record.event) {
    case SorvanEventStarted: cleanerBusy_ = true; break;
    // A refused start leaves the run that refused it (and the busy flag) alone.
    case SorvanEventAborted:
    case SorvanEventBatchFinished: cleanerBusy_ = false; break;
    case SorvanEventCloseBrowsers: record.value = AskCloseBrowsers(record.stage); return;
    default: break;
  }
  std::string script = SorvanEventScript(record);
  if (!script.empty()) scripts_.ExecuteScript(std::move(script));
}

void BusinessFlowHandler::OnSorvanResultInBackground(SorvanResultFacade& record) {
  switch (record.event) {
    case SorvanEventStarted: cleanerBusy_ = true; break;
    case SorvanEventAborted:
    case SorvanEventBatchFinished:
      // Cleared before the badge update, which reloads the software tab only when nothing is busy.
      // A refused start leaves the flag as it is, so a run still in progress holds that reload
      // back.
      cleanerBusy_ = false;
      UpdateUtilBadgeCount(record.stage);
      break;
    case SorvanEventStartRefused: UpdateUtilBadgeCount(record.stage); break;
    case SorvanEventCloseBrowsers: record.value = 0; break;
    default: break;
  }
}

void BusinessFlowHandler::UpdateUtilBadgeCount(int32_t stage) {
  SorvanFacade* facade = SorvanFacade::GetInstance();
  const auto bucketStage = static_cast<SorvanStage>(stage);
  int32_t count = 0;
  // The badge shows the sum over the three categories for one stage: counts of 3, 5 and 0 give 8.
  for (SorvanCategory category : {SorvanCategoryInternet, SorvanCategoryJunkFiles, SorvanCategoryWindows})
    count += facade->GetCount(bucketStage, category);
  scripts_.ExecuteScript(UtilBadgeCountScript(count));
  if (!IsBusy()) scripts_.LoadTab(TabSoftware, SourceInternal, StateReload);
}

int32_t BusinessFlowHandler::AskCloseBrowsers(int32_t stage) {
  SorvanFacade* facade = SorvanFacade::GetInstance();
  // The question stays open until the popup is answered or goes away
  // unanswered (dropped, released at exit): exactly one answer either way.
  struct Question {
    explicit Question(int32_t t) : token(t) {}
    // Runs when the last copy of the popup's callback is gone, thus after any answer has been
    // passed on, and closes the question also when no answer came.
    ~Question() { SorvanFacade::GetInstance()->CloseBrowserQuestion(token); }
    const int32_t token;
  };
  const int32_t token = facade->OpenBrowserQuestion();
  auto question = std::make_shared<Question>(token);
  PopupRecord record;
  record.texts.text = popups_.String(stage == SorvanStageScan ? IDS_CLOSE_BROWSERS_SCAN : IDS_CLOSE_BROWSERS_CLEAN);
  record.texts.buttons[0] = popups_.String(IDS_OK);
  record.texts.buttons[1] = popups_.String(IDS_CANCEL);
  record.callback = [question](int32_t, int32_t answer) {
    SorvanFacade::GetInstance()->SetBrowserResponse(answer == kPopupYes);
  };
  // Drops the local reference so that the callback alone owns the question. Otherwise a popup
  // discarded early would leave it open until this function returned.
  question.reset();
  // The token is returned without waiting for the user; the answer reaches the facade later
  // through the callback. 0 tells the caller that no question is open.
  if (popups_.ShowPopupAsync(std::move(record))) return token;
  ReportLine("AskCloseBrowsers: the question could not be shown now; the browsers stay open");
  return 0;
}

void BusinessFlowHandler::InstallSorvan(const std::wstring& url) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  if (!installer_.Start(url)) ReportLine("The cleaner's setup is already being installed");
}

// ---- the setup ----

SorvanInstaller::SorvanInstaller(plat::UiThread& ui, AskRetry askRetry, Download download)
    : ui_(ui), askRetry_(std::move(askRetry)), download_(std::move(download)) {}

SorvanInstaller::~SorvanInstaller() { assert(!worker_.joinable() && "Stop before destruction"); }

bool SorvanInstaller::Start(std::wstring url) {
  assert(ui_.IsUiThread() && "called on the UI thread");
  {
    std::lock_guard guard(state_->lock);
    if (state_->running || state_->stopped) return false;
    state_->running = true;
  }
  // A finished worker stays joinable, and assigning to a joinable std::thread ends the program.
  // `running` is cleared as the worker's last step, so this join is brief.
  if (worker_.joinable()) worker_.join();  // it has ended its work
  worker_ = std::thread([this, url = std::move(url)] { Run(url); });
  return true;
}

// Final: a later Start returns false. Setting `stopped` under the lock and then notifying wakes a
// worker that waits for an answer, but a download in progress has to return first. A second call
// finds nothing to join and does no harm.
void SorvanInstaller::Stop() {
  assert(ui_.IsUiThread() && "called on the UI thread");
  {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
  }
  state_->answered.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SorvanInstaller::Run(const std::wstring& url) {
  // Repeats the download until it succeeds, the user declines or Stop is called; success skips the
  // question.
  while (!download_(url) && WaitForRetryAnswer()) {
  }
  std::lock_guard guard(state_->lock);
  state_->running = false;
}

bool SorvanInstaller::WaitForRetryAnswer() {
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopped) return false;
    // An answer left from the previous round would end the new wait at once, so it is cleared
    // before the question is posted.
    state_->answer.reset();
  }
  // The posted work holds copies of the state and the question function, not the installer. If it
  // runs only after Stop, it sees `stopped` and asks nothing.
  ui_.Post([state = state_, ask = askRetry_] {
    {
      std::lock_guard guard(state->lock);
      if (state->stopped) return;
    }
    ask([state](bool retry) {
      {
        std::lock_guard guard(state->lock);
        state->answer = retry;
      }
      state->answered.notify_all();
    });
  });
  std::unique_lock guard(state_->lock);
  state_->answered.wait(guard, [this] { return state_->answer.has_value() || state_->stopped; });
  // `stopped` is tested first because the wait can end without an answer, and an empty optional
  // must not be read.
  return !state_->stopped && *state_->answer;
}

}  // namespace page
