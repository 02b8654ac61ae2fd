// System Restore (srclient.dll's SRSetRestorePointW). On a machine root a
// restore point is a copy of the registry hives (system.reg and user.reg),
// which is what a Windows restore point gives back: the folder
// "restore-points/<n>" of the root, numbered from 1, holds the two copies and
// "point.txt" (UTF-8) with the description, the time the point was begun and,
// once it is complete, the time it was completed. Nothing outside the root is
// written. Tests install a provider of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace plat {

class RestorePoints {
 public:
  virtual ~RestorePoints() = default;
  // False when the machine has no System Restore (srclient.dll missing).
  virtual bool Available() const = 0;
  // Begins a point (event 100, "begin system change"): its sequence number,
  // or nullopt when it could not be made (nothing is left behind then).
  virtual std::optional<int64_t> Begin(std::wstring_view description) = 0;
  // Completes the point (event 101); false when it could not be completed.
  virtual bool End(int64_t sequence) = 0;
  // Removes a begun point (SRRemoveRestorePoint); false when it is not there.
  virtual bool Remove(int64_t sequence) = 0;
};

// The provider that copies the hives of the current machine root.
class HiveCopyRestorePoints final : public RestorePoints {
 public:
  bool Available() const override { return true; }
  std::optional<int64_t> Begin(std::wstring_view description) override;
  bool End(int64_t sequence) override;
  bool Remove(int64_t sequence) override;
};

RestorePoints& CurrentRestorePoints();
// Installs a provider (tests); nullptr restores the hive copies.
void SetRestorePoints(std::shared_ptr<RestorePoints> provider);

}  // namespace plat
