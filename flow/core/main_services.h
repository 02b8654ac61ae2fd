// Services the main program needs of the library beyond its facades.
#pragma once

#include <memory>

#include "core/export.h"
#include "platform/ui_thread.h"

// Installs the main program's UI thread (its main window's message queue):
// the library's timers, such as the service tick on the main window, and its
// work for the main thread run there. Call before CRunCore::RunCore.
VISTAL_FLOW_API void SetMainUiThread(std::shared_ptr<plat::UiThread> ui);
