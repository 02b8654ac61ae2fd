/*
 * Keeps the library's fixed texts in one compile-time table and finds them by numeric id. Besides
 * messages it holds server address parts, a command switch and a template with two %s places.
 */
#include "base/string_table.h"

#include <array>
#include <utility>

namespace {

// The maker's CA server. The ".example" host never resolves: a machine is
// pointed at a real server through the "ClientLink URL" setting.
#define CA_SERVER_BASE L"https://ca.kestrane.example"
// Macros rather than constants, because only adjacent literals are joined by the compiler. The
// full URL entry is built that way and so stays in step with the separate base and path entries.
#define CA_SERVER_PATH L"/cgi-bin/wickcheck.fcgi"

// The size must match the number of entries: one too many does not compile, one too few leaves a
// null text under id 0.
constexpr std::array<std::pair<int, const wchar_t*>, 17> kStrings{{
    {IDS_PRODUCT_NAME, L"Quenlo"},
    {IDS_LOGIN_TASK_NAME, L"Quenlo Login Task"},
    {IDS_CA_SERVER_URL, CA_SERVER_BASE CA_SERVER_PATH},
    {IDS_NO_INSTALLER_FILE, L"No installer file specified"},
    {IDS_TASK_NOT_FOUND, L"Task not found"},
    {IDS_NO_UNINSTALL_INFO, L"No Uninstall information is available for this product"},
    {IDS_NO_AUTO_INSTALL, L"Automatic Install is not supported for this product"},
    {IDS_HIDEWINDOW_SWITCH, L"/HIDEWINDOW"},
    {IDS_CA_SERVER_BASE, CA_SERVER_BASE},
    {IDS_CA_SERVER_PATH, CA_SERVER_PATH},
    {IDS_SCAN_CANCELLED, L"Scan cancelled by user"},
    {IDS_SCAN_FAILURE, L"General scan failure"},
    {IDS_SCAN_APPS_ERROR, L"Error while scanning for installed applications"},
    {IDS_SERVER_UNREACHABLE, L"Unable to connect to server"},
    {IDS_NO_VEXIL_RESPONSE, L"No response received from vexil"},
    {IDS_UPDATE_INFO_ERROR, L"Error receiving update information from server"},
    {IDS_DOWNLOAD_ERROR,
     L"Error occurred when downloading update package of %s.<br/><br/><small>%s.</small><br/><br/>Please check "
     L"the download path, free enough space on disk, check access rights and try again."},
}};

}  // namespace

std::wstring LoadResourceString(int id) {
  // A linear search, so the entries need no order; for a repeated id the first would win.
  for (const auto& [key, text] : kStrings)
    if (key == id) return text;
  return {};
}
