// The stand-in's catalogue from a file: its installers served with their
// true size and MD5 in the out-of-date report and the task list, and every
// malformed catalogue refused with a text naming the element, by the reader
// and by quenlo-standin (exit code 2).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue_file.h"
#include "standin.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Computes the digest with OpenSSL in the test itself, so that the server's checksum is compared
// with an independent value. The 16 bytes of an MD5 give 32 lowercase digits.
std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  // Room for two digits and the terminating zero that snprintf writes.
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    // The digest bytes are unsigned, so each gives exactly two digits, for example 0x0a gives 0a.
    // A negative signed char would be widened and print as more.
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Gives each test a folder of its own for a catalogue and its installers, because a catalogue
// names its installers relative to the folder it lies in.
class CatalogueFileTest : public ::testing::Test {
 protected:
  // The name may contain folders, which are created, and may lead out of the folder with "../". An
  // existing file is replaced, which lets the malformed cases write catalogue.xml again and again.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a caller reads it by path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path Catalogue(const std::string& products) {
    return Write("catalogue.xml", "<?xml version=\"1.0\"?>\n<catalogue>\n" + products + "</catalogue>\n");
  }

  // Must be declared before folder_, which is initialised from it. The folder lies one level below
  // the root, so that "../outside.msi" still ends up inside the temporary root.
  testing_support::TempRoot temp_;
  const fs::path folder_ = temp_.path() / "offer";
};

// A sound product with version id 7, also used as the first of two products where the second has
// the fault. It is accepted only if the test has written msi/fernwick-1.1.0.msi.
constexpr char kFernwick[] =
    "  <product executable=\"fernwick.exe\" name=\"Fernwick Notes\" version=\"1.1.0\" productId=\"501\" "
    "versionId=\"7\" installer=\"msi/fernwick-1.1.0.msi\" silent=\"/qn\" autoUpdate=\"false\"/>\n";

}  // namespace

TEST_F(CatalogueFileTest, ServesEachInstallerWithItsTrueSizeAndDigest) {
  // The length 17 counts the 4 escaped bytes and 13 characters of text. The space after \xE0 is
  // needed, since an "a" directly behind it would be read as another hex digit. With the filling
  // the file has 70017 bytes, more than a 16-bit size could hold.
  const std::string msi = std::string("\xD0\xCF\x11\xE0 an installer", 17) + std::string(70000, 'x');
  Write("msi/fernwick-1.1.0.msi", msi);
  Write("tally.exe", "MZ tally setup");
  const fs::path file = Catalogue(std::string(kFernwick) +
                                  "  <product executable=\"Tally.exe\" name=\"Tally &amp; Co\" version=\"2.0\" "
                                  "productId=\"502\" versionId=\"8\" installer=\"tally.exe\"/>\n");
  standin::Server server;
  // Returns the error text, so an empty string means that the catalogue was taken over.
  ASSERT_EQ(server.UseCatalogueFile(file.string()), "");
  ASSERT_GT(server.Start(), 0);
  const auto catalogue = server.vexil().Catalogue();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].executable, "fernwick.exe");
  EXPECT_EQ(catalogue[0].productId, 501);
  EXPECT_EQ(catalogue[0].versionId, 7);
  EXPECT_EQ(catalogue[0].downloadSize, static_cast<int32_t>(msi.size()));
  EXPECT_EQ(catalogue[0].checksum, md5Hex(msi));
  // Follows from the presence of the silent attribute: the first product has "/qn", the second has
  // none and comes out as false.
  EXPECT_TRUE(catalogue[0].silentInstallable);
  EXPECT_FALSE(catalogue[0].autoUpdate);
  EXPECT_EQ(catalogue[1].name, "Tally & Co");
  EXPECT_FALSE(catalogue[1].silentInstallable) << "no silent switches: an interactive install";

  httplib::Client client("127.0.0.1", server.port());
  // The installer is served under its bare file name, without the msi folder of the catalogue. Two
  // products can therefore not use the same file name, which a malformed case below checks.
  const auto download = client.Get("/downloads/fernwick-1.1.0.msi");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, msi);

  // The task list carries the address, size, digest and switches.
  const auto opened = client.Get("/vexil/tasks/new?machineId=M-1");
  // The id of the new task list is the value of the first key attribute. Adding 5 skips key=" and
  // the value runs to the next quote, so its length is that quote's position minus key minus 5.
  const size_t key = opened->body.find("key=\"");
  ASSERT_NE(key, std::string::npos);
  const std::string list = opened->body.substr(key + 5, opened->body.find('"', key + 5) - key - 5);
  // Tasks are added by version id, 7 and 8 here, not by the product ids 501 and 502.
  ASSERT_TRUE(client.Get("/vexil/tasks/add?op=DLNINST&machineId=M-1&ids=7&vref=true&taskListId=" + list));
  ASSERT_TRUE(client.Get("/vexil/tasks/add?op=DLNINST&machineId=M-1&ids=8&vref=true&taskListId=" + list));
  const std::string tasks = client.Get("/vexil/tasks/list?taskListId=" + list)->body;
  EXPECT_NE(tasks.find("<Url>" + server.BaseUrl() + "/downloads/fernwick-1.1.0.msi</Url>"), std::string::npos)
      << tasks;
  EXPECT_NE(tasks.find("<FileSize>" + std::to_string(msi.size()) + "</FileSize>"), std::string::npos);
  EXPECT_NE(tasks.find("<Checksum>" + md5Hex(msi) + "</Checksum>"), std::string::npos);
  EXPECT_NE(tasks.find("<SilentSwitches>/qn</SilentSwitches>"), std::string::npos);
  // An empty element may be written in either form, and both mean that there are no switches.
  EXPECT_TRUE(tasks.find("<SilentSwitches></SilentSwitches>") != std::string::npos ||
              tasks.find("<SilentSwitches/>") != std::string::npos)
      << "the interactive install: " << tasks;
}

TEST_F(CatalogueFileTest, AMalformedCatalogueNamesTheElementAndChangesNothing) {
  Write("msi/fernwick-1.1.0.msi", "msi");
  // Writing a file into it is what creates the directory that one case names as its installer.
  Write("fifo-dir/.keep", "");
  // This file exists, so the cases that reach it by "../" or through the link must be refused for
  // where they lead and not because the installer is missing.
  const fs::path outside = Write("../outside.msi", "a file beside the catalogue's folder");
  fs::create_symlink(outside, folder_ / "leads-out.msi");
  // Some cases also fix the order of the checks: the product with the repeated versionId 7 names
  // the absent gone.msi too, yet the error must be about the id. The versionId 4294967297 is 2^32
  // + 1, which would pass as 1 if it were cut to 32 bits. The path msi/../../outside.msi goes down
  // one folder and up two, so a check of its first part alone would not catch it.
  const struct {
    const char* name;
    std::string text;
    // Matched as a substring, so a case gives the line number only where it matters to that case.
    std::string expected;  // in the error text
  } cases[] = {
      {"not well-formed", "<catalogue><product", "catalogue.xml:1: not well-formed XML"},
      {"another root", "<products/>", "<products>: the root element must be <catalogue>"},
      {"another element", "<catalogue>\n<product/>\n<item/></catalogue>", "catalogue.xml:2: <product>"},
      {"unknown element", "<catalogue>\n\n<item name=\"x\"/></catalogue>", "catalogue.xml:3: <item name=\"x\">: unknown"},
      {"no executable", "<catalogue><product name=\"N\" version=\"1\" productId=\"1\" versionId=\"1\" "
                        "installer=\"msi/fernwick-1.1.0.msi\"/></catalogue>",
       "<product name=\"N\">: the attribute \"executable\" is missing"},
      {"a product id of letters", "<catalogue><product executable=\"a.exe\" name=\"N\" version=\"1\" productId=\"x1\" "
                                  "versionId=\"1\" installer=\"msi/fernwick-1.1.0.msi\"/></catalogue>",
       "\"productId\" must be a positive number, not \"x1\""},
      {"a version id too large", "<catalogue><product executable=\"a.exe\" name=\"N\" version=\"1\" productId=\"1\" "
                                 "versionId=\"4294967297\" installer=\"msi/fernwick-1.1.0.msi\"/></catalogue>",
       "\"versionId\" must be a positive number"},
      {"a missing installer", "<catalogue>" + std::string(kFernwick) +
                                  "<product executable=\"b.exe\" name=\"Gone\" version=\"1\" productId=\"2\" "
                                  "versionId=\"9\" installer=\"gone.msi\"/></catalogue>",
       "<product name=\"Gone\">: the installer"},
      {"a folder as installer", "<catalogue><product executable=\"a.exe\" name=\"N\" version=\"1\" productId=\"1\" "
                                "versionId=\"1\" installer=\"fifo-dir\"/></catalogue>",
       "is missing or cannot be read"},
      {"an installer named twice", "<catalogue>" + std::string(kFernwick) +
                                       "<product executable=\"b.exe\" name=\"Again\" version=\"1\" productId=\"2\" "
                                       "versionId=\"9\" installer=\"msi/fernwick-1.1.0.msi\"/></catalogue>",
       "<product name=\"Again\">: another product's installer is also named fernwick-1.1.0.msi"},
      {"a version id twice", "<catalogue>" + std::string(kFernwick) +
                                 "<product executable=\"b.exe\" name=\"Twin\" version=\"1\" productId=\"2\" "
                                 "versionId=\"7\" installer=\"gone.msi\"/></catalogue>",
       "<product name=\"Twin\">: the versionId 7 is given twice"},
      {"autoUpdate of another word", "<catalogue><product executable=\"a.exe\" name=\"N\" version=\"1\" "
                                     "productId=\"1\" versionId=\"1\" installer=\"msi/fernwick-1.1.0.msi\" "
                                     "autoUpdate=\"maybe\"/></catalogue>",
       "\"autoUpdate\" must be true or false"},
      {"an absolute installer", "<catalogue>\n<product executable=\"a.exe\" name=\"Abs\" version=\"1\" "
                                "productId=\"1\" versionId=\"1\" installer=\"/etc/hostname\"/></catalogue>",
       "catalogue.xml:2: <product name=\"Abs\">: \"installer\" must name a file inside the catalogue's folder"},
      {"an installer above the folder", "<catalogue><product executable=\"a.exe\" name=\"Up\" version=\"1\" "
                                        "productId=\"1\" versionId=\"1\" installer=\"msi/../../outside.msi\"/>"
                                        "</catalogue>",
       "<product name=\"Up\">: \"installer\" must name a file inside the catalogue's folder"},
      {"an installer linked out", "<catalogue><product executable=\"a.exe\" name=\"Link\" version=\"1\" "
                                  "productId=\"1\" versionId=\"1\" installer=\"leads-out.msi\"/></catalogue>",
       "<product name=\"Link\">: \"installer\" must name a file inside the catalogue's folder"},
      {"an external entity", "<!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><catalogue>"
                             "<product executable=\"&x;\" name=\"N\" version=\"1\" productId=\"1\" versionId=\"1\" "
                             "installer=\"gone.msi\"/></catalogue>",
       "catalogue.xml:1: not well-formed XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("catalogue.xml", c.text);
    const standin::CatalogueFile read = standin::ReadCatalogueFile(file);
    EXPECT_NE(read.error.find(c.expected), std::string::npos) << read.error;
    // Holds even where a sound product comes before the faulty one: a catalogue is taken whole or
    // not at all.
    EXPECT_TRUE(read.entries.empty());
    // The server is never started here, as loading a catalogue needs no port.
    standin::Server server;
    const auto before = server.vexil().Catalogue();
    EXPECT_FALSE(server.UseCatalogueFile(file.string()).empty());
    EXPECT_EQ(server.vexil().Catalogue().size(), before.size()) << "the built-in catalogue stays";
  }
}

TEST_F(CatalogueFileTest, TheProgramEndsWithCodeTwoNamingTheElement) {
  const fs::path file =
      Catalogue("  <product executable=\"a.exe\" name=\"Absent\" version=\"1\" productId=\"1\" versionId=\"1\" "
                "installer=\"absent.msi\"/>\n");
  const fs::path errors = folder_ / "errors.txt";
  // The quotes keep the shell from splitting the paths. The error output goes to a file because
  // std::system hands back only a status.
  const std::string command = std::string(QUENLO_STANDIN_PROGRAM) + " 0 --catalogue '" + file.string() +
                              "' >/dev/null 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status and not the exit code, and WEXITSTATUS has a meaning only if
  // the program ended by itself.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ifstream in(errors);
  // The extra parentheses around the first iterator keep this line from being parsed as the
  // declaration of a function.
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(message.find("catalogue.xml:3: <product name=\"Absent\">: the installer"), std::string::npos) << message;

  // The option without its file name is a usage error and ends with the same code 2.
  const int usage = std::system((std::string(QUENLO_STANDIN_PROGRAM) + " --catalogue 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(usage));
  EXPECT_EQ(WEXITSTATUS(usage), 2);
}
