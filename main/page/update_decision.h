// The question asked before a product is updated, and the kind of job the
// answer picks. Free products hosted by the catalogue that cannot install
// themselves go ahead without a question; every other update asks first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/facade_callbacks.h"

namespace page {

inline constexpr int IDS_AUTO_INSTALL_FREE = 1047;
inline constexpr int IDS_OUTSIDE_SITE_AUTO = 1050;
inline constexpr int IDS_DO_NOT_ASK_AGAIN = 1054;
inline constexpr int IDS_OUTSIDE_SITE = 1057;
inline constexpr int IDS_AUTO_INSTALL_LICENSE = 1063;
inline constexpr int IDS_LICENSE = 1064;

struct UpdateFacts {
  bool free = false;         // the licence is "free"
  bool hosted = false;       // the catalogue hosts the download (size above 0)
  bool autoInstall = false;  // the product installs silently
};

struct UpdateQuestion {
  int textId = 0;               // a text with "%s" for the product's name
  std::array<int, 4> buttons{};  // caption ids; kNoButton for none
};

// The question to ask; nullopt when the update goes ahead at once as
// download and open.
std::optional<UpdateQuestion> UpdateQuestionFor(const UpdateFacts& facts);
// The job an answer to that question picks; nullopt when the answer (cancel
// or close) stops the update. The check box bit changes nothing.
std::optional<JobsType> JobsForAnswer(const UpdateFacts& facts, int32_t answer);

}  // namespace page
