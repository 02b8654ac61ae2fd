// What the profile and CA client tests share: machine facts fixed by the
// test, and a temporary machine root with those facts installed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/profile.h"
#include "base/utilities.h"
#include "base/xml.h"
#include "catalogue/caapi.h"
#include "inventory/digest.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "support/temp_root.h"

namespace caapi_testing {

// Every fact as the test sets it; nullopt stands for a fact that cannot be
// found.
struct FixedFacts : plat::MachineFacts {
  std::optional<std::wstring> windowsFolder = L"C:\\windows";
  std::optional<plat::ScreenSize> screen = plat::ScreenSize{1280, 1024};
  std::optional<plat::ProcessorFacts> processor = plat::ProcessorFacts{4, 586, 6, 0x5507};
  std::optional<uint64_t> memory = 8589934592ull;
  std::optional<plat::OsVersionFacts> osVersion = plat::OsVersionFacts{6, 1, 0x10001DB1, L"Service Pack 1"};
  std::optional<std::wstring> manufacturer = L"  Kestrane Labs ";
  std::optional<std::wstring> model = L"KL-7\r\n";
  std::optional<std::wstring> caption = L"Microsoft Windows 7 Professional ";
  mutable int manufacturerQueries = 0;

  std::optional<std::wstring> WindowsFolder() const override { return windowsFolder; }
  std::optional<plat::ScreenSize> Screen() const override { return screen; }
  std::optional<plat::ProcessorFacts> Processor() const override { return processor; }
  std::optional<uint64_t> PhysicalMemory() const override { return memory; }
  std::optional<plat::OsVersionFacts> OsVersion() const override { return osVersion; }
  std::optional<std::wstring> Manufacturer() const override {
    ++manufacturerQueries;
    return manufacturer;
  }
  std::optional<std::wstring> Model() const override { return model; }
  std::optional<std::wstring> OsCaption() const override { return caption; }
};

// A temporary machine root with fixed facts and empty fact caches.
class FactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachineFacts(facts);
    ResetProfileCaches();
  }
  void TearDown() override {
    plat::SetMachineFacts(nullptr);
    ResetProfileCaches();
  }

  testing_support::TempRoot root;
  std::shared_ptr<FixedFacts> facts = std::make_shared<FixedFacts>();
};

// 1 May 2013, 14:30 at UTC+2.
inline constexpr int64_t kNow = 1367411400;
inline constexpr char kNowText[] = "2013-05-01T14:30:00+0200";
inline constexpr char kMainProgram[] = "the main program's bytes";

// A machine root with a host name, the main program's file and a clock.
class CaapiTest : public FactsTest {
 protected:
  void SetUp() override {
    FactsTest::SetUp();
    plat::SetClock(clock);
    ASSERT_TRUE(plat::Root().registry().SetValue(plat::HiveId::LocalMachine,
                                                 L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                                                 L"Hostname", plat::RegValue::String(L"testhost")));
    root.WriteFile(GetModulePath(), kMainProgram);
  }
  void TearDown() override {
    plat::SetClock(nullptr);
    FactsTest::TearDown();
  }

  // A file of the user's temporary folder; nullopt when missing.
  std::optional<std::string> TempFile(const wchar_t* name) const {
    return plat::ReadWholeFile(plat::TempFolder() + L"\\" + name);
  }

  std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(kNow, 7200);
};

// A parsed document and the ways the tests look into it.
struct Parsed {
  explicit Parsed(const std::string& text) {
    std::string error;
    doc = ParseXml(text, error);
    EXPECT_TRUE(doc) << error << "\n" << text;
  }
  xmlNode* root() const { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }
  XmlDocPtr doc;
};

// The node at a "/"-separated path of first children below `node`.
inline xmlNode* At(xmlNode* node, const std::string& path) {
  size_t start = 0;
  while (node && start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    node = FindChildElement(node, path.substr(start, end - start).c_str());
    start = end + 1;
  }
  return node;
}

// The names of the element children, in order.
inline std::vector<std::string> ChildNames(xmlNode* node) {
  std::vector<std::string> names;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) names.emplace_back(reinterpret_cast<const char*>(c->name));
  return names;
}

// The element children of that name, in order.
inline std::vector<xmlNode*> ChildrenNamed(xmlNode* node, const char* name) {
  std::vector<xmlNode*> nodes;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && IsNamed(c, name)) nodes.push_back(c);
  return nodes;
}

}  // namespace caapi_testing
