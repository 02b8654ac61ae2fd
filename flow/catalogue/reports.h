// The two reports of the catalogue service: the state of the server-side
// scan of an upload (polled by the scan manager), and the out-of-date report
// that fills a fresh product list. Both parse strictly and search their
// payload among the direct children of the answer's root, whatever the
// root's name.
//
//   GET <base>/getScanReport?scanId=<scan id>
//     <any><ScanReport><Status>COMPLETE</Status></ScanReport></any>
//   GET <base>/installed/outOfDateReport?machineId=<machine id>
//     <any><InstalledProductReport>
//       <Software installed="N" outOfDate="M">
//         <Product seq="S" outOfDate="true" id="P" uninstallable="true"
//                  autoUpdate="false" outOfDateDisplay="...">
//           <Current id="V"><Name/><VersionString/><ReleaseDate/>
//             <Download size="B">url</Download><Checksum/><Installable/>
//             <SilentInstallable/><License/></Current>
//         </Product>...
//       </Software>...
//     </InstalledProductReport></any>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/product_list.h"

namespace vexil {

// The results of the reports.
enum ReportResult : int32_t {
  kRequestFailed = 0,  // the GET failed (the last error tells why)
  kReportOk = 1,
  kReportFailed = 3,  // with a reason in the last error
};

// The scan report's answers.
enum ScanState : int32_t {
  kScanInProgress = 0,  // "IN_PROGRESS", or the GET failed: poll again
  kScanComplete = 1,    // "COMPLETE"
  kScanFailed = 2,      // "FAILED:..."; last error "Scan failed"
  kScanUnknown = 3,     // no answer to read, or any other status
};

// The state of the server-side scan of the upload `scanId`.
int32_t getScanReport(const std::string& scanId);

// Fills `list` (a fresh one) from the out-of-date report for the machine and
// takes the report's counts into the client state. Each product goes through
// ProductList::AddReportedProduct with `context`. A copy of the raw answer
// is kept as InstalledProductReport.xml in the temporary folder.
int32_t getOutOfDateReport(ProductList& list, const std::string& machineId, const ReportedProductContext& context);

// The readers of the two answers, given the body of a GET that went
// through: the results as above.
int32_t ReadScanReport(std::string_view body);
int32_t ReadOutOfDateReport(std::string_view body, ProductList& list, const ReportedProductContext& context);

}  // namespace vexil
