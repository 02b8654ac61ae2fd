// A data file whose MD5 digest is kept in a setting of the product key
// ("Product List Check Sum", "Watch List Check Sum"): the start loads the
// file only when the two agree.
//
// The setting holds the digest of the file on disk, except while a save
// replaces the file: the new digest is stored first, under a second,
// pending name, and made durable; then the file is replaced; then its
// digest becomes the check sum and the pending one is dropped. A file whose
// digest is either of the two is whole, so a process killed at any moment
// leaves a pair that loads: the old file with its check sum, or the new one
// with its pending digest.
//
// Callers hold their own list's lock: one save or check of a file at a time.
#pragma once

#include <string>
#include <string_view>

struct CheckSumNames {
  std::wstring_view sum;      // the check sum readers know
  std::wstring_view pending;  // the digest of a save under way
};

// Stores the bytes' digest as pending and saves the registry, replaces the
// file with them, then
// stores the digest of the file on disk as the check sum (the old file's
// when the write failed, empty without a file) and drops the pending one.
// False, with the old file and its check sum kept, when the pending digest
// cannot be saved; false when the write failed or a digest cannot be stored.
bool SaveWithCheckSum(const std::wstring& path, std::string_view bytes, const CheckSumNames& names);

// The digest of the file on disk (empty when there is none), and whether it
// is the stored check sum or the pending one. A file that matches the
// pending digest makes it the check sum.
struct CheckedFile {
  std::string digest;
  bool matches = false;
};
CheckedFile CheckFileSum(const std::wstring& path, const CheckSumNames& names);

// Empties the check sum and drops the pending digest.
void ClearCheckSum(const CheckSumNames& names);
