/*
 * Finds the small icon of a PE file in two steps: the icon group lists the sizes and colour depths
 * on offer, and the id of the chosen entry leads to a separate resource that holds the image. A
 * missing entry or a failed check on the way gives a null pointer, and a PeFailure thrown while
 * reading is turned into one too.
 */
#include "platform/file_icon.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/pe_resources.h"

namespace plat {
namespace {

constexpr int kSmallIconSize = 16;
constexpr size_t kGroupHeader = 6;   // reserved, type, count
constexpr size_t kGroupEntry = 14;   // GRPICONDIRENTRY
// 6 + 65535 * 14 = 917496 bytes, the largest group a 16-bit count can describe.
constexpr size_t kMaxGroup = kGroupHeader + 0xFFFF * kGroupEntry;
constexpr size_t kMaxIconImage = 4u << 20;
constexpr size_t kBitmapHeader = 40;  // BITMAPINFOHEADER

struct GroupEntry {
  int width;
  int height;
  uint16_t bitCount;
  uint16_t id;
};

// A width or height byte of 0 means 256.
int Dimension(uint8_t byte) { return byte == 0 ? 256 : byte; }

std::vector<GroupEntry> ReadGroup(std::string_view group) {
  std::vector<GroupEntry> entries;
  if (group.size() < kGroupHeader || PeWord(group, 2) != 1) return entries;
  const size_t count = PeWord(group, 4);
  // The subtraction cannot wrap: the offset starts at the end of the checked header and moves only
  // past a whole entry. A group of 20 bytes that claims three entries gives one.
  for (size_t i = 0, at = kGroupHeader; i < count && group.size() - at >= kGroupEntry; ++i, at += kGroupEntry) {
    entries.push_back({Dimension(static_cast<uint8_t>(group[at])), Dimension(static_cast<uint8_t>(group[at + 1])),
                       PeWord(group, at + 6), PeWord(group, at + 12)});
  }
  return entries;
}

// The 16 by 16 image with the most colours, else the nearest in size.
std::optional<GroupEntry> ChooseSmall(const std::vector<GroupEntry>& entries) {
  std::optional<GroupEntry> best;
  const auto distance = [](const GroupEntry& e) {
    return std::abs(e.width - kSmallIconSize) + std::abs(e.height - kSmallIconSize);
  };
  for (const GroupEntry& e : entries) {
    // A 24 by 24 image (distance 16) beats one of 32 by 32 (distance 32) whatever their colours;
    // on a full tie the first listed stays.
    if (!best || distance(e) < distance(*best) ||
        (distance(e) == distance(*best) && e.bitCount > best->bitCount)) {
      best = e;
    }
  }
  return best;
}

bool IsIconImage(std::string_view image) {
  if (image.starts_with("\x89PNG\r\n\x1a\n")) return true;
  return image.size() >= kBitmapHeader && PeDword(image, 0) >= kBitmapHeader;
}

std::shared_ptr<const Icon> ReadSmallIcon(const PeResources& resources) {
  const std::string group = resources.Read(resources.Names(kRtGroupIcon).front(), kMaxGroup);
  const auto chosen = ChooseSmall(ReadGroup(group));
  if (!chosen) return nullptr;
  const auto icons = resources.Names(kRtIcon);
  const PeResourceEntry* name = FindResourceId(icons, chosen->id);
  if (!name) return nullptr;
  std::string image = resources.Read(*name, kMaxIconImage);
  if (!IsIconImage(image)) return nullptr;
  // Size and depth are the group entry's; the image's own header is not compared with them.
  return std::make_shared<const Icon>(Icon{chosen->width, chosen->height, chosen->bitCount, std::move(image)});
}

}  // namespace

std::shared_ptr<const Icon> ExtractSmallIcon(std::wstring_view path) {
  const auto file = FileReader::Open(path);
  if (!file) return nullptr;
  try {
    return ReadSmallIcon(PeResources(*file));
  } catch (const PeFailure&) {
    return nullptr;
  }
}

}  // namespace plat
