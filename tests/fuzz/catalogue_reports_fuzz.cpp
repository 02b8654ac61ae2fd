// The catalogue's reports: any answer gives one of the report's results,
// and an out-of-date report that is refused adds no product.
#include "catalogue/product_list.h"
#include "catalogue/reports.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzzing::Text(data, size);
  const int32_t scan = vexil::ReadScanReport(body);
  fuzzing::Check(scan >= vexil::kScanInProgress && scan <= vexil::kScanUnknown, "a scan state is one of four");

  ProductList list(L"");
  const int32_t report = vexil::ReadOutOfDateReport(body, list, ReportedProductContext{});
  fuzzing::Check(report == vexil::kReportOk || report == vexil::kReportFailed, "a report is read or refused");
  fuzzing::Check(report == vexil::kReportOk || list.records().empty(), "a refused report adds nothing");
  return 0;
}
