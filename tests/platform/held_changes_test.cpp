#include "platform/held_changes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>
#include <string>

#include "platform/text.h"

namespace {

using plat::HeldChange;
using plat::HeldChanges;
using plat::RegValue;
using Kind = HeldChange::Kind;

// The burst in the registry editor's words (a key's deletion as "[-key]",
// each value's data in hexadecimal with its type), in order.
std::string Listed(const HeldChanges& burst) {
  std::string listed;
  burst.ForEach([&listed](const HeldChange& c) {
    listed += std::string(c.kind == Kind::DeleteKey ? "\r\n[-" : "\r\n[") + "HKEY_CURRENT_USER\\" + plat::toUtf8(c.key) + "]\r\n";
    if (c.kind != Kind::SetValue && c.kind != Kind::DeleteValue) return;
    listed += "\"" + plat::toUtf8(c.name) + "\"=";
    if (c.kind == Kind::DeleteValue) {
      listed += "-\r\n";
      return;
    }
    listed += "hex(" + std::to_string(c.value.type) + "):";
    for (size_t i = 0; i < c.value.data.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", static_cast<unsigned char>(c.value.data[i]));
      listed += hex;
    }
    listed += "\r\n";
  });
  return listed;
}

// A later change of the same value (in any letter case) or of the same key's
// making takes the earlier one's place at the end of the burst; a key's
// deletion is never dropped; and a burst that sets one value many times
// holds it once.
TEST(HeldChanges, ALaterChangeOfTheSameThingReplacesTheEarlierAtTheEnd) {
  HeldChanges burst;
  burst.Add({Kind::SetValue, L"Soft\\A", L"v", RegValue::Dword(1)});
  burst.Add({Kind::SetValue, L"Soft\\B", L"w", RegValue::Dword(1)});
  burst.Add({Kind::CreateKey, L"Soft\\K", {}, {}});
  burst.Add({Kind::DeleteKey, L"Soft\\Gone", {}, {}});
  for (uint32_t i = 0; i < 1000; ++i) burst.Add({Kind::SetValue, L"soft\\a", L"V", RegValue::Dword(i % 2)});
  burst.Add({Kind::CreateKey, L"SOFT\\k", {}, {}});
  burst.Add({Kind::DeleteKey, L"Soft\\Gone", {}, {}});
  burst.Add({Kind::DeleteValue, L"Soft\\B", L"W", {}});
  EXPECT_EQ(Listed(burst),
            "\r\n[-HKEY_CURRENT_USER\\Soft\\Gone]\r\n"
            "\r\n[HKEY_CURRENT_USER\\soft\\a]\r\n\"V\"=hex(4):01,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\SOFT\\k]\r\n"
            "\r\n[-HKEY_CURRENT_USER\\Soft\\Gone]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\B]\r\n\"W\"=-\r\n");

  HeldChanges copy;
  copy.Add({Kind::SetValue, L"Soft\\B", L"w", RegValue::Dword(7)});
  copy.Add(burst);
  EXPECT_EQ(Listed(copy), Listed(burst));
  burst.Clear();
  EXPECT_TRUE(burst.empty());
}

// Among many values (the burst's table of them grows and is compacted
// meanwhile), each changed again in another order and letter case is held
// once, with its last data, in the order of the last changes; a key's
// making among them keeps its place.
TEST(HeldChanges, ManyValuesChangedAgainAreEachHeldOnceInTheOrderOfTheirLastChange) {
  constexpr uint32_t kValues = 300;
  HeldChanges burst;
  for (uint32_t i = 0; i < kValues; ++i)
    burst.Add({Kind::SetValue, L"Soft\\Many", L"v" + std::to_wstring(i), RegValue::Dword(i)});
  burst.Add({Kind::CreateKey, L"Soft\\Made", {}, {}});
  for (uint32_t i = kValues; i-- > 0;)
    burst.Add({Kind::SetValue, L"SOFT\\many", L"V" + std::to_wstring(i), RegValue::Dword(1000 + i)});
  ASSERT_EQ(burst.size(), kValues + 1);
  std::vector<std::wstring> names;
  std::vector<uint32_t> data;
  burst.ForEach([&](const HeldChange& c) {
    names.push_back(c.name);
    data.push_back(c.value.asDword().value_or(0));
  });
  EXPECT_EQ(names.front(), L"");  // the key's making, now first
  for (uint32_t k = 1; k <= kValues; ++k) {
    const uint32_t i = kValues - k;
    EXPECT_EQ(names[k], L"V" + std::to_wstring(i));
    EXPECT_EQ(data[k], 1000 + i);
  }
}

// What Wine's importer takes exactly goes into the text; what it cannot
// take (a line break or a null in a key's path, a null in a value's name,
// string data that does not end with a null in whole units) is taken out
// of the burst with every later change on its branch, and the rest keeps
// its order.
TEST(HeldChanges, WhatWinesImporterCannotTakeIsTakenOutWithWhatFollowsItOnItsBranch) {
  struct Case {
    const char* title;
    HeldChange change;
    bool carried;
  };
  const std::string one(1, 'A'), odd("A\0B", 3), unterminated("A\0B\0", 4), terminated("A\0\0\0", 4);
  const Case cases[] = {
      {"line feed in a key", {Kind::SetValue, L"Soft\\a\nb", L"v", RegValue::Dword(1)}, false},
      {"carriage return in a key", {Kind::CreateKey, L"Soft\\a\rb", {}, {}}, false},
      {"null in a key", {Kind::DeleteKey, std::wstring(L"Soft\\a\0b", 8), {}, {}}, false},
      {"null in a name", {Kind::SetValue, L"Soft", std::wstring(L"a\0b", 3), RegValue::Dword(1)}, false},
      {"null in a deleted name", {Kind::DeleteValue, L"Soft", std::wstring(L"a\0b", 3), {}}, false},
      {"one-byte string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, one}}, false},
      {"one-byte expandable string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_EXPAND_SZ, one}}, false},
      {"one-byte string list", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_MULTI_SZ, one}}, false},
      {"empty string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, ""}}, false},
      {"odd string", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, odd}}, false},
      {"string without its null", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, unterminated}}, false},
      {"string with its null", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_SZ, terminated}}, true},
      {"line break in a name", {Kind::SetValue, L"Soft", L"a\r\nb", RegValue::Dword(1)}, true},
      {"one-byte binary", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_BINARY, one}}, true},
      {"two-byte dword", {Kind::SetValue, L"Soft", L"v", RegValue{plat::REG_DWORD, "AB"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(plat::WhyImportCannotCarry(c.change) == nullptr, c.carried);
    HeldChanges burst;
    burst.Add({Kind::SetValue, L"Soft\\Before", L"v", RegValue::Dword(1)});
    burst.Add(c.change);
    burst.Add({Kind::SetValue, L"Other", L"v", RegValue::Dword(2)});
    burst.Add({Kind::DeleteKey, L"SOFT", {}, {}});  // on the branch of every case's key
    burst.Add({Kind::SetValue, L"Software", L"v", RegValue::Dword(3)});  // not on it: "Soft" is no parent of it
    HeldChanges taken = burst.TakeUncarried();
    if (c.carried) {
      EXPECT_TRUE(taken.empty());
      EXPECT_EQ(burst.size(), 5u);
      continue;
    }
    EXPECT_EQ(Listed(burst),
              "\r\n[HKEY_CURRENT_USER\\Soft\\Before]\r\n\"v\"=hex(4):01,00,00,00\r\n"
              "\r\n[HKEY_CURRENT_USER\\Other]\r\n\"v\"=hex(4):02,00,00,00\r\n"
              "\r\n[HKEY_CURRENT_USER\\Software]\r\n\"v\"=hex(4):03,00,00,00\r\n");
    ASSERT_NE(taken.First(), nullptr);
    EXPECT_EQ(*taken.First(), c.change);
    EXPECT_EQ(taken.Last()->kind, Kind::DeleteKey);
  }
}

// After changes kept back earlier, a later change of the same value, or of
// a key on the branch of a key made or deleted, is kept back too; a change
// of another value of the same key is not.
TEST(HeldChanges, WhatMustFollowAChangeKeptBackEarlierIsKeptBackToo) {
  HeldChanges earlier;
  earlier.Add({Kind::SetValue, L"Soft\\A", L"v", RegValue::Dword(1)});
  earlier.Add({Kind::DeleteKey, L"Soft\\B", {}, {}});
  HeldChanges later;
  later.Add({Kind::SetValue, L"SOFT\\a", L"w", RegValue::Dword(2)});
  later.Add({Kind::SetValue, L"soft\\a", L"V", RegValue::Dword(3)});
  later.Add({Kind::SetValue, L"Soft\\B\\Sub", L"v", RegValue::Dword(4)});
  later.Add({Kind::SetValue, L"Soft\\Bee", L"v", RegValue::Dword(5)});
  later.Add({Kind::CreateKey, L"Soft", {}, {}});
  const HeldChanges taken = later.TakeUncarried(earlier);
  EXPECT_EQ(Listed(later),
            "\r\n[HKEY_CURRENT_USER\\SOFT\\a]\r\n\"w\"=hex(4):02,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\Bee]\r\n\"v\"=hex(4):05,00,00,00\r\n");
  EXPECT_EQ(Listed(taken),
            "\r\n[HKEY_CURRENT_USER\\soft\\a]\r\n\"V\"=hex(4):03,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft\\B\\Sub]\r\n\"v\"=hex(4):04,00,00,00\r\n"
            "\r\n[HKEY_CURRENT_USER\\Soft]\r\n");
}

// A guarded change is made only where the value holds what it held when we
// changed it, or holds our data already (then nothing is made); a later
// change of the value keeps the guard of the change it replaces when it was
// made on that change's data.
TEST(HeldChanges, AGuardedChangeIsMadeOnlyWhereTheValueStillHoldsWhatItHeld) {
  const RegValue old = RegValue::Dword(1), ours = RegValue::Dword(2), theirs = RegValue::Dword(3);
  struct Case {
    const char* title;
    Kind kind;
    std::optional<RegValue> before, now;
    plat::GuardAnswer answer;
  };
  const Case cases[] = {
      {"set on what it held", Kind::SetValue, old, old, plat::GuardAnswer::kMake},
      {"set on a value made since", Kind::SetValue, std::nullopt, theirs, plat::GuardAnswer::kLaterStands},
      {"set on a value changed since", Kind::SetValue, old, theirs, plat::GuardAnswer::kLaterStands},
      {"set on a value deleted since", Kind::SetValue, old, std::nullopt, plat::GuardAnswer::kLaterStands},
      {"set on ours", Kind::SetValue, old, ours, plat::GuardAnswer::kHeldAlready},
      {"set where none was", Kind::SetValue, std::nullopt, std::nullopt, plat::GuardAnswer::kMake},
      {"delete what it held", Kind::DeleteValue, old, old, plat::GuardAnswer::kMake},
      {"delete a value changed since", Kind::DeleteValue, old, theirs, plat::GuardAnswer::kLaterStands},
      {"delete what is gone", Kind::DeleteValue, old, std::nullopt, plat::GuardAnswer::kHeldAlready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HeldChange change{c.kind, L"Soft", L"v", c.kind == Kind::SetValue ? ours : RegValue{}, true, c.before};
    EXPECT_EQ(plat::CheckGuard(change, c.now ? &*c.now : nullptr), c.answer);
    plat::RegHive hive("\\\\User\\\\S-1-5-21-0-0-0-1000");
    if (c.now) hive.Create(L"Soft", 1).SetValue(L"v", *c.now);
    EXPECT_EQ(plat::ApplyChange(change, hive, 1), c.answer == plat::GuardAnswer::kMake);
    const plat::RegKey* key = hive.Find(L"Soft");
    const RegValue* after = key ? key->FindValue(L"v") : nullptr;
    const std::optional<RegValue> expected = c.answer == plat::GuardAnswer::kLaterStands ? c.now
                                             : c.kind == Kind::SetValue                  ? std::optional(ours)
                                                                                         : std::nullopt;
    EXPECT_EQ(after ? std::optional(*after) : std::nullopt, expected);
  }
  HeldChanges burst;
  burst.Add({Kind::SetValue, L"Soft", L"v", ours, true, old});
  burst.Add({Kind::SetValue, L"Soft", L"v", theirs, true, ours});  // made on ours: guarded by what was before it
  burst.Add({Kind::DeleteKey, L"Soft", {}, {}});
  burst.Add({Kind::SetValue, L"Soft", L"w", ours, true, std::nullopt});
  burst.Add({Kind::SetValue, L"Soft", L"w", theirs, true, std::nullopt});  // after a deletion of its key: its own
  std::vector<HeldChange> listed;
  burst.ForEach([&listed](const HeldChange& c) { listed.push_back(c); });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].before, old);
  EXPECT_EQ(listed[2].before, std::nullopt);
}

// The journal's and the hand-over program's bytes give back the same
// changes, guards included; cut or padded bytes are refused.
TEST(HeldChanges, EncodedChangesReadBackTheSameAndCutOnesAreRefused) {
  HeldChanges burst;
  burst.Add({Kind::CreateKey, L"Soft\\Ünï", {}, {}});
  burst.Add({Kind::SetValue, L"Soft", L"", RegValue::String(L"default"), true, RegValue::Dword(7)});
  burst.Add({Kind::SetValue, L"Soft", L"odd", RegValue{plat::REG_SZ, std::string(1, 'A')}, true, std::nullopt});
  burst.Add({Kind::DeleteValue, L"Soft", L"gone", {}, true, RegValue{plat::REG_BINARY, std::string("\0\1", 2)}});
  burst.Add({Kind::DeleteKey, L"Soft\\Old", {}, {}});
  const std::string bytes = burst.Encode(plat::HiveId::LocalMachine);
  const auto back = HeldChanges::Decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, plat::HiveId::LocalMachine);
  std::vector<HeldChange> sent, read;
  burst.ForEach([&sent](const HeldChange& c) { sent.push_back(c); });
  back->second.ForEach([&read](const HeldChange& c) { read.push_back(c); });
  EXPECT_EQ(read, sent);
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(HeldChanges::Decode(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(HeldChanges::Decode(bytes + "x"));
  EXPECT_TRUE(HeldChanges::Decode(HeldChanges().Encode(plat::HiveId::CurrentUser)));
}

}  // namespace
