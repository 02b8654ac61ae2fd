// A key pressed on the test's own X display, as a user's keyboard would
// press it (the XTEST extension, reached at run time so the tests need no X
// headers). It goes to the window that has the input focus.
#pragma once

namespace e2e {

// False when the display or the extension is not there.
bool PressKey(unsigned long keysym);

inline constexpr unsigned long kKeyF1 = 0xFFBE;

}  // namespace e2e
