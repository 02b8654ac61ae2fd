// The version texts of a program file: its fixed file and product versions
// and the FileVersion, ProductVersion, ProductName, FileDescription and
// CompanyName strings of its version resource, chosen by translation.
#pragma once

#include <string>
#include <string_view>

#include "base/export.h"
#include "platform/version_info.h"

class VersionResourceInfo {
 public:
  // Empties every field.
  void Clear();
  // Fills the record from the version resource of the file at the Windows
  // path. A file without a readable resource leaves every field empty.
  void ReadFromFile(std::wstring_view path);
  // The same from a file already open.
  void ReadFrom(const plat::FileReader& file);

  const std::wstring& GetFixedFileVersion() const { return fixedFileVersion_; }
  const std::wstring& GetFixedProductVersion() const { return fixedProductVersion_; }
  const std::wstring& GetFileVersion() const { return fileVersion_; }
  const std::wstring& GetProductVersion() const { return productVersion_; }
  const std::wstring& GetProductName() const { return productName_; }
  const std::wstring& GetFileDescription() const { return fileDescription_; }
  const std::wstring& GetCompanyName() const { return companyName_; }

 private:
  std::wstring fixedFileVersion_;
  std::wstring fixedProductVersion_;
  std::wstring fileVersion_;
  std::wstring productVersion_;
  std::wstring productName_;
  std::wstring fileDescription_;
  std::wstring companyName_;

  void Parse(const VersionInfoRead& read);
};

// The fixed file version ("%d.%d.%d.%d") and, from the table of the first
// translation, the FileVersion and ProductVersion strings; a ProductVersion
// that starts with a number above 50 is replaced by the fixed version. The
// outputs are emptied first. 0 on success (also when strings are missing),
// else the Windows error code of the failed read.
VISTAL_FLOW_API long GetVersionFromResource(const std::wstring& path, std::wstring& fixedVersion,
                                            std::wstring& fileVersion,
                                            std::wstring& productVersion);

// ProductName, CompanyName and FileDescription from the table of the first
// translation, each that stays empty from the table 040904e4. Without a
// translation all three stay empty and the result is 0. Failures as above.
VISTAL_FLOW_API long GetProductNameFromResource(const std::wstring& path, std::wstring& productName,
                                                std::wstring& companyName,
                                                std::wstring& description);
