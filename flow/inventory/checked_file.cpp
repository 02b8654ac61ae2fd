/*
 * Keeps a data file and its stored MD5 digest in step across a save that may be cut off. Saving
 * and checking both finish in settle, which makes one digest the check sum and ends the pending
 * state.
 */
#include "inventory/checked_file.h"

#include "base/settings.h"
#include "inventory/digest.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

bool storeDigest(std::wstring_view name, const std::string& digest) {
  return SetStringSetting(name, plat::fromUtf8(digest));
}

// Settles the check sum on the file now on disk.
bool settle(const std::string& digest, const CheckSumNames& names) {
  // Stored before the pending value goes: the other order could leave a new file that matches
  // neither.
  const bool stored = storeDigest(names.sum, digest);
  DeleteProductValue(names.pending);
  return stored;
}

}  // namespace

bool SaveWithCheckSum(const std::wstring& path, std::string_view bytes, const CheckSumNames& names) {
  const std::string digest = Md5Text(bytes);
  // The pending digest is on disk before the file is replaced.
  if (!storeDigest(names.pending, digest) || !plat::Root().registry().Flush()) return false;
  const bool written = plat::WriteFileAtomic(path, bytes);
  const std::string onDisk = written ? digest : FileMd5Text(path);
  return settle(onDisk, names) && written;
}

CheckedFile CheckFileSum(const std::wstring& path, const CheckSumNames& names) {
  CheckedFile checked{FileMd5Text(path), false};
  const std::string sum = plat::toUtf8(GetStringSetting(names.sum));
  const std::string pending = plat::toUtf8(GetStringSetting(names.pending));
  checked.matches = checked.digest == sum;
  // A file that cannot be read has an empty digest, so an empty pending value must not count as a
  // match.
  if (!checked.matches && !pending.empty() && checked.digest == pending) {
    checked.matches = true;
    settle(pending, names);
  }
  return checked;
}

void ClearCheckSum(const CheckSumNames& names) { settle("", names); }
