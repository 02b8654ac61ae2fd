// The texts of a watch-list element, held as UTF-8 in one buffer: one
// allocation per element in place of one per text (an element has about two
// dozen texts, and a watch list holds tens of thousands of elements). Each
// text is a slice of the buffer; reading one as wide text decodes its slice,
// and changing one (rare: a fill, a scan's names) makes the buffer again.
//
// Wide text goes in as plat::toUtf8 makes it, so a text reads back as it
// would after a save and a load of watchlist.db. Not thread-safe: the element
// holding it guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "inventory/archive.h"

class ElementTexts {
 public:
  // Every text of an element but its target name, which is read far more
  // often and stays wide. The three install versions are a file element's.
  enum Field : uint8_t {
    kExeName,
    kShortcutName,
    kSpareText,
    kDisplayName,
    kDescription,
    kPackageName,
    kInfoText1,
    kInfoText2,
    kInfoText3,
    kInfoText4,
    kUninstallString,
    kQuietUninstallString,
    kInstallPath,
    kSkipVersion,  // narrow text, kept as its bytes
    kFileVersionFixed,
    kProductVersionFixed,
    kFileVersionString,
    kProductVersionString,
    kProductNameString,
    kFileDescriptionString,
    kCompanyNameString,
    kInstallVers,
    kInstallVers2,
    kInstallVers3,
    kCount
  };

  std::string_view View(Field field) const {
    const uint32_t begin = Begin(field);
    return {bytes_.get() + begin, ends_[field] - begin};
  }
  std::wstring Wide(Field field) const;
  bool Empty(Field field) const { return ends_[field] == Begin(field); }
  // Assign of one text.
  void Set(Field field, std::string_view bytes);
  void SetWide(Field field, std::wstring_view text);

  // New values for some of the texts.
  class Given {
   public:
    void Set(Field field, std::string_view text) {
      texts_[field] = text;
      given_ |= uint32_t{1} << field;
    }
    bool Has(Field field) const { return (given_ >> field & 1) != 0; }
    bool Any() const { return given_ != 0; }
    std::string_view operator[](Field field) const { return texts_[field]; }

   private:
    std::array<std::string_view, kCount> texts_;
    uint32_t given_ = 0;  // a bit for each field
  };
  static_assert(kCount <= 32);
  // A field given takes its new value (wide texts as valid UTF-8: a byte
  // that is not becomes U+FFFD, as decoding and encoding again makes it),
  // the others keep theirs. The buffer is made once.
  void Assign(const Given& given);

 private:
  uint32_t Begin(Field field) const { return field == 0 ? 0 : ends_[field - 1]; }

  std::unique_ptr<char[]> bytes_;         // the texts one after the other
  std::array<uint32_t, kCount> ends_{};  // where each text ends in bytes_
};

// One record's texts on their way through an archive. Storing, each text is
// written from the element's buffer; loading, each is noted where it lies in
// the archive's bytes, and the element's buffer is made once the whole
// record has been read (Keep), so a record that fails to load changes no
// text. Passing over a record (`keep` false), each text is only checked.
class RecordTexts {
 public:
  explicit RecordTexts(ElementTexts& texts, bool keep = true) : texts_(texts), keep_(keep) {}
  // Archive::Text of the field: true when the text is or may be cut.
  // Inline: a record is mostly texts.
  bool Text(Archive& ar, ElementTexts::Field field) {
    if (ar.IsStoring()) return ar.StoreText(texts_.View(field));
    if (!keep_) {
      ar.SkipText();
      return false;
    }
    const Archive::LoadedText text = ar.LoadText();
    if (text.given) loaded_.Set(field, text.bytes);
    return text.mayBeCut;
  }
  // Loading: the texts read take their places.
  void Keep() { texts_.Assign(loaded_); }

 private:
  ElementTexts& texts_;
  bool keep_;
  ElementTexts::Given loaded_;
};
