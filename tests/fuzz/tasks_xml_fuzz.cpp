// tasks.xml: the tasks a document gives are written to a document that
// gives the same tasks, written the same way again.
#include <memory>

#include "catalogue/task_list_file.h"
#include "catalogue/task_manager.h"
#include "fuzz_support.h"

namespace {

std::unique_ptr<WinTaskManager> Manager() {
  auto manager = std::make_unique<WinTaskManager>();
  manager->StopThreadsAndWait();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = Manager();
  if (!ParseTasksDocument(std::string(fuzzing::Text(data, size)), *first)) return 0;
  const std::string written = BuildTasksDocument(*first);
  auto second = Manager();
  fuzzing::Check(ParseTasksDocument(written, *second), "a written document parses");
  fuzzing::Check(BuildTasksDocument(*second) == written, "a written document gives the same tasks");
  return 0;
}
