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
  Given given;
  given.Set(field, bytes);
  Assign(given);
}

void ElementTexts::SetWide(Field field, std::wstring_view text) { Set(field, plat::toUtf8(text)); }

void ElementTexts::Assign(const Given& given) {
  if (!given.Any()) return;
  std::array<std::string_view, kCount> texts;
  std::unique_ptr<std::array<std::string, kCount>> valid;  // made when a given text is not UTF-8
  size_t size = 0;
  for (size_t f = 0; f < kCount; ++f) {
    texts[f] = given.Has(Field(f)) ? given[Field(f)] : View(Field(f));
    // Only given texts can hold what is not UTF-8; the narrow skipped
    // version is kept as its bytes.
    if (given.Has(Field(f)) && f != kSkipVersion && !IsAscii(texts[f])) {
      if (!valid) valid = std::make_unique<std::array<std::string, kCount>>();
      (*valid)[f] = plat::toUtf8(plat::fromUtf8(texts[f]));
      texts[f] = (*valid)[f];
    }
    size += texts[f].size();
  }
  std::unique_ptr<char[]> bytes = size == 0 ? nullptr : std::make_unique_for_overwrite<char[]>(Size(size));
  uint32_t end = 0;
  for (size_t f = 0; f < kCount; ++f) {
    std::copy_n(texts[f].data(), texts[f].size(), bytes.get() + end);
    end += static_cast<uint32_t>(texts[f].size());
    ends_[f] = end;
  }
  bytes_ = std::move(bytes);
}
