#include "inventory/element_texts.h"

#include <algorithm>
#include <stdexcept>

#include "platform/text.h"

namespace {

bool IsAscii(std::string_view bytes) {
  unsigned char any = 0;  // no early exit: the loop is vectorised
  for (const char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

uint32_t Size(size_t size) {
  // Texts come from the record (at most 1024 bytes each) and from the
  // system (names, registry values, version texts): far below this.
  if (size > UINT32_MAX) throw std::length_error("element texts too long");
  return static_cast<uint32_t>(size);
}

}  // namespace

std::wstring ElementTexts::Wide(Field field) const { return plat::fromUtf8(View(field)); }

void ElementTexts::Set(Field field, std::string_view bytes) {
  const uint32_t begin = Begin(field);
  const uint32_t old = ends_[field] - begin;
  Size(bytes_.size() - old + bytes.size());
  bytes_.replace(begin, old, bytes);
  for (size_t f = field; f < kCount; ++f) ends_[f] = ends_[f] - old + static_cast<uint32_t>(bytes.size());
}

void ElementTexts::SetWide(Field field, std::wstring_view text) { Set(field, plat::toUtf8(text)); }

void ElementTexts::Assign(const Given& given) {
  if (!given.Any()) return;
  const auto valueOf = [&](Field f) { return given.Has(f) ? given[f] : View(f); };
  size_t size = 0;
  for (size_t f = 0; f < kCount; ++f) size += valueOf(Field(f)).size();
  std::string bytes;
  bytes.reserve(size);
  std::array<uint32_t, kCount> ends;
  for (size_t f = 0; f < kCount; ++f) {
    const std::string_view text = valueOf(Field(f));
    // Only given texts can hold what is not UTF-8; the narrow skipped
    // version is kept as its bytes.
    if (!given.Has(Field(f)) || f == kSkipVersion || IsAscii(text)) {
      bytes.append(text);
    } else {
      bytes.append(plat::toUtf8(plat::fromUtf8(text)));
    }
    ends[f] = Size(bytes.size());
  }
  bytes_ = std::move(bytes);
  ends_ = ends;
}

bool RecordTexts::Text(Archive& ar, ElementTexts::Field field) {
  std::optional<std::string_view> text;
  if (ar.IsStoring()) {
    text = texts_.View(field);
    return ar.Text(text);
  }
  if (!keep_) {
    ar.SkipText();
    return false;
  }
  const bool mayBeCut = ar.Text(text);
  if (text) loaded_.Set(field, *text);
  return mayBeCut;
}
