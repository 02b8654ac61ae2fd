// Data put on the clipboard of $DISPLAY (its CLIPBOARD selection) by xclip,
// as another program of the user's session would.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// Why xclip cannot be run here, or nullopt when it can.
std::optional<std::string> XclipUnavailable();

// Puts the text on the clipboard, offered as the target, and returns once
// the clipboard lists it (bounded); false when it never did.
bool PutOnClipboard(const std::string& text, const std::string& target = "UTF8_STRING");

}  // namespace testing_support
