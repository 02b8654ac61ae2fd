// Message boxes. A box never blocks the main thread: it is shown and the
// caller goes on; `closed` runs on the main thread once the user has closed
// it.
//
// For tests, the environment variable QUENLO_MESSAGE_RECORD names a file:
// each message is then appended to it as one line, "<caption>\t<text>" with
// carriage returns and line feeds written as \r and \n, instead of being
// shown, and counts as closed at once.
#pragma once

#include <functional>
#include <string>

namespace shell {

enum class MessageIcon { Error, Warning };

void ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                 std::function<void()> closed = {});

// String `id` shown with the window title as caption and an error icon.
void ShowResourceMessage(int id, std::function<void()> closed = {});

}  // namespace shell
