// The program's string table, compiled in from resources/strings.txt.
#pragma once

#include <string>

namespace shell {

enum StringId : int {
  IDS_APP_TITLE = 103,
  IDS_PRODUCT_TOKEN = 106,
  IDS_WINDOW_CLASS = 107,
  IDS_TEMP_FOLDER_ERROR = 500,
  IDS_RPC_ERROR = 501,
  IDS_FATAL_ERROR = 502,
  IDS_ABOUT_NOTICE = 1035,
  IDS_START_PAGE_ERROR = 1061,
  IDS_OFFLINE = 1065,
  IDS_OFFLINE_CAPTION = 1067,
};

// The string as UTF-8; empty for an unknown id.
std::string LoadResourceString(int id);

}  // namespace shell
