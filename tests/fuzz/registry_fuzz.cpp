// The registry API: a run of changes read from the input, each checked
// against a plain model of keys and values, and the whole model checked
// again on a registry opened afresh from the saved hives.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/reg_hive.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using plat::HiveId;
using plat::RegValue;

// Key paths in several spellings of the same names, nested.
const std::wstring kKeys[] = {L"A", L"a\\B", L"A\\b\\C", L"D", L"d\\\u00c4", L"D\\\u00e4\\e", L"A\\\\B\\"};
// The names v and V fold to one value, and the empty name is a key's default value.
const std::wstring kNames[] = {L"", L"v", L"V", L"w\u00e9"};

// The model: folded key path -> folded value name -> value.
using Model = std::map<std::wstring, std::map<std::wstring, RegValue>>;

// Gives the model one key for all spellings of a path: each part is folded and the parts are
// joined by single backslashes, with none in front.
std::wstring Folded(const std::wstring& path) {
  std::wstring out;
  for (const auto part : plat::SplitKeyPath(path)) {
    if (!out.empty()) out += L'\\';
    out += plat::foldCase(part);
  }
  return out;
}

// Adds a key and each of its ancestors: a\b\c gives a, a\b and a\b\c. The path must already be
// folded, as nothing is folded here.
void CreateIn(Model& model, const std::wstring& key) {
  std::wstring path;
  for (const auto part : plat::SplitKeyPath(key)) {
    if (!path.empty()) path += L'\\';
    path += part;
    // Indexing inserts an empty value map only where the key is absent, so values already held
    // stay.
    model[path];
  }
}

// Turns the input into choices without owning its bytes. Past the end each byte reads as 0, so a
// step cut short still completes.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  RegValue Value() {
    // An odd byte picks a number, made of the next byte four times over: 0x12 gives 0x12121212.
    if (Byte() % 2) return RegValue::Dword(Byte() * 0x01010101u);
    std::wstring text;
    // Up to seven characters. For each, the first byte is only tested: non-zero takes the next
    // byte as the character, zero gives a backslash. With n = 2, the bytes 01 41 00 give A and a
    // backslash.
    for (uint8_t n = Byte() % 8; n > 0; --n) text += static_cast<wchar_t>(Byte() ? Byte() : L'\\');
    return RegValue::String(text);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void CheckAgainst(plat::Registry& registry, const Model& model) {
  for (const auto& [key, values] : model) {
    fuzzing::Check(registry.KeyExists(HiveId::CurrentUser, key), "a key of the model exists");
    // The lookups below use only the model's names, so a value the registry holds in excess shows
    // up in this count.
    fuzzing::Check(registry.Values(HiveId::CurrentUser, key).size() == values.size(), "a key holds its values");
    for (const auto& [name, value] : values) {
      fuzzing::Check(registry.QueryValue(HiveId::CurrentUser, key, name) == value, "a value reads back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-fuzz-reg-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 0;
  const std::filesystem::path dir = pattern;
  {
    Model model;
    plat::Registry registry(dir / "user.reg", dir / "system.reg");
    Reader in(data, size);
    // At most 64 steps, which bounds the work for a long input.
    for (int step = 0; in.More() && step < 64; ++step) {
      const uint8_t op = in.Byte() % 4;
      const std::wstring& key = kKeys[in.Byte() % std::size(kKeys)];
      const std::wstring folded = Folded(key);
      const std::wstring& name = kNames[in.Byte() % std::size(kNames)];
      if (op == 0) {
        const RegValue value = in.Value();
        fuzzing::Check(registry.SetValue(HiveId::CurrentUser, key, name, value), "a value is set");
        // Setting a value is expected to make the missing keys on its path too, so the model gets
        // them as well.
        CreateIn(model, folded);
        model[folded][plat::foldCase(name)] = value;
      } else if (op == 1) {
        // The count comes first because indexing the model would otherwise create the key that is
        // being asked about.
        const bool had = model.count(folded) && model[folded].erase(plat::foldCase(name));
        fuzzing::Check(registry.DeleteValue(HiveId::CurrentUser, key, name) == had, "a value is deleted");
      } else if (op == 2) {
        // Read before the erase below, which would make it false every time.
        const bool had = model.count(folded) != 0;
        fuzzing::Check(registry.DeleteKey(HiveId::CurrentUser, key) == had, "a key is deleted");
        std::erase_if(model, [&](const auto& entry) {
          // The backslash in the prefix limits this to real subkeys: deleting a takes a\b along,
          // but would leave a key named ab.
          return entry.first == folded || entry.first.starts_with(folded + L"\\");
        });
      } else {
        fuzzing::Check(registry.CreateKey(HiveId::CurrentUser, key), "a key is made");
        CreateIn(model, folded);
      }
    }
    CheckAgainst(registry, model);
    // The second registry reads the same two files, so the changes have to be on disk before it
    // opens.
    fuzzing::Check(registry.Flush(), "the changes are saved");
    plat::Registry reopened(dir / "user.reg", dir / "system.reg");
    CheckAgainst(reopened, model);
  }
  // Both registries went out of scope with the block above, so neither is left using the folder
  // when it is removed.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
