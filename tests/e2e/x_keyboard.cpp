/*
 * Sends one key press and release to the default X display through Xlib and XTest functions looked
 * up at run time. A missing library, symbol, display or key code gives false instead of a failed
 * link.
 */
#include "x_keyboard.h"

#include <dlfcn.h>

namespace e2e {
namespace {

using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);
using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
using Flush = int (*)(void*);
using FakeKeyEvent = int (*)(void*, unsigned int, int, unsigned long);

template <typename F>
F symbol(void* library, const char* name) {
  return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

}  // namespace

bool PressKey(unsigned long keysym) {
  static void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
  static void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  const auto open = symbol<OpenDisplay>(x11, "XOpenDisplay");
  const auto close = symbol<CloseDisplay>(x11, "XCloseDisplay");
  const auto keycode = symbol<KeysymToKeycode>(x11, "XKeysymToKeycode");
  const auto flush = symbol<Flush>(x11, "XFlush");
  const auto fake = symbol<FakeKeyEvent>(xtst, "XTestFakeKeyEvent");
  if (!open || !close || !keycode || !flush || !fake) return false;
  void* display = open(nullptr);
  if (!display) return false;
  const unsigned char code = keycode(display, keysym);
  // Key code 0 means no key carries this keysym, so nothing is sent. The 1 presses and the 0
  // releases; a failed press skips the release.
  const bool pressed = code != 0 && fake(display, code, 1, 0) && fake(display, code, 0, 0);
  flush(display);
  close(display);
  return pressed;
}

}  // namespace e2e
