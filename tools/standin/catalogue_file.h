// A catalogue read from an XML file, with the installers it offers:
//
//   <catalogue>
//     <product executable="fernwick.exe" name="Fernwick Notes" version="1.1.0"
//              productId="501" versionId="7" installer="fernwick-1.1.0.msi"
//              silent="/qn" autoUpdate="false"/>
//   </catalogue>
//
// One "product" element per product. `executable`, `name`, `version`,
// `productId`, `versionId` (both positive numbers, each versionId once) and
// `installer` are required; `installer` names a file relative to the
// catalogue file's folder and inside it (no absolute path, no "..", no link
// leading out), served at "<base>/downloads/<its file name>" with its real
// size and MD5 (two installers may not share a file name).
// `silent` is the task list's "SilentSwitches" (missing or empty: an
// interactive install); `autoUpdate` is "true" or "false" (default).
// Anything else (a document that is not well-formed, another element, an
// attribute missing or malformed, an installer that cannot be read) is an
// error whose text names the file, the line and the element. External
// entities and the network are never used.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "download_server.h"
#include "vexil_server.h"

namespace standin {

struct CatalogueFile {
  std::vector<CatalogueEntry> entries;    // downloadUrl "{base}/downloads/<name>"
  std::map<std::string, DownloadFile> downloads;  // by file name
  std::string error;                      // empty when it was read whole
};

CatalogueFile ReadCatalogueFile(const std::filesystem::path& file);

}  // namespace standin
