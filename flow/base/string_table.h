// The library's string table (language 1033).
#pragma once

#include <string>

enum StringId : int {
  IDS_PRODUCT_NAME = 143,
  IDS_LOGIN_TASK_NAME = 144,
  IDS_CA_SERVER_URL = 145,
  IDS_NO_INSTALLER_FILE = 146,
  IDS_TASK_NOT_FOUND = 147,
  IDS_NO_UNINSTALL_INFO = 148,
  IDS_NO_AUTO_INSTALL = 149,
  IDS_HIDEWINDOW_SWITCH = 150,
  IDS_CA_SERVER_BASE = 328,
  IDS_CA_SERVER_PATH = 334,
  IDS_SCAN_CANCELLED = 350,
  IDS_SCAN_FAILURE = 351,
  IDS_SCAN_APPS_ERROR = 352,
  IDS_SERVER_UNREACHABLE = 353,
  IDS_NO_VEXIL_RESPONSE = 356,
  IDS_UPDATE_INFO_ERROR = 357,
  IDS_DOWNLOAD_ERROR = 358,
};

// The text of `id`; empty for an id the table does not hold.
std::wstring LoadResourceString(int id);
