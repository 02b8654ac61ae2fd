/*
 * Passes the caller's share of the UI thread on by move.
 */
#include "core/main_services.h"

void SetMainUiThread(std::shared_ptr<plat::UiThread> ui) { plat::SetUiThread(std::move(ui)); }
