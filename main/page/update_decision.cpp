/*
 * Picks the question shown before an update and turns the answer into a job. Both functions must
 * be given the same facts, since JobsForAnswer works out from them whether "yes" means install or
 * open.
 */
#include "page/update_decision.h"

#include "page/page_popups.h"

namespace page {
namespace {

bool stops(int32_t answer) { return (answer & kPopupClose) || (answer & kPopupCancel); }

}  // namespace

std::optional<UpdateQuestion> UpdateQuestionFor(const UpdateFacts& facts) {
  if (facts.free && facts.hosted) {
    if (!facts.autoInstall) return std::nullopt;
    return UpdateQuestion{IDS_AUTO_INSTALL_FREE, {IDS_YES, IDS_NO_INSTALL_MYSELF, IDS_CANCEL, IDS_DO_NOT_ASK_AGAIN}};
  }
  // From here a free product is one that is not hosted, because the first branch has returned for
  // the others.
  if (facts.free) {
    if (facts.autoInstall) return UpdateQuestion{IDS_OUTSIDE_SITE_AUTO, {IDS_YES, kNoButton, IDS_CANCEL, kNoButton}};
    return UpdateQuestion{IDS_OUTSIDE_SITE, {IDS_YES, IDS_NO_INSTALL_MYSELF, IDS_CANCEL, kNoButton}};
  }
  if (facts.autoInstall)
    return UpdateQuestion{IDS_AUTO_INSTALL_LICENSE, {IDS_YES, IDS_NO_INSTALL_MYSELF, IDS_CANCEL, kNoButton}};
  return UpdateQuestion{IDS_LICENSE, {IDS_YES, kNoButton, IDS_CANCEL, kNoButton}};
}

std::optional<JobsType> JobsForAnswer(const UpdateFacts& facts, int32_t answer) {
  // Only the automatic installs of hosted or licensed products choose
  // between installing and opening; the others only go on or stop.
  const bool choosesJob = facts.autoInstall && (facts.hosted || !facts.free);
  if (answer & kPopupYes) return choosesJob ? JobsDownloadAndInstall : JobsDownloadAndOpen;
  if (choosesJob && (answer & kPopupNo)) return JobsDownloadAndOpen;
  if (stops(answer)) return std::nullopt;
  // An answer with none of the tested bits goes on as download and open, and so does "no" where
  // there is no choice of job.
  return JobsDownloadAndOpen;
}

}  // namespace page
