/*
 * Turns a catalogue document on disk into the entries and the downloadable files of a
 * CatalogueFile. ReadCatalogueFile runs one Reader over the path: Read parses the document and
 * hands each product element to ReadProduct, which checks the attributes, loads the installer and
 * appends one entry and one download. Failures go through Fail, which keeps the first message and
 * empties both collections, so a caller gets either the whole catalogue or an error with nothing
 * beside it.
 */
#include "catalogue_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace standin {
namespace {

namespace fs = std::filesystem;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, const char* name) {
  return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An absent attribute gives nullopt and an empty one gives "". Required refuses both, but value_or
// replaces only the absent one, so autoUpdate="" is an error and not "false". libxml2 allocates
// the value, hence the copy before xmlFree.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string copy = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return copy;
}

// A positive decimal number that fits a 32-bit id.
std::optional<int32_t> positiveId(const std::string& text) {
  // strtoull would accept leading blanks, a sign and trailing text, so anything but digits is
  // refused first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // 2147483647 passes and 2147483648 does not; errno reports numbers too long even for the 64-bit
  // parse.
  if (errno != 0 || value == 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<std::string> readWhole(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty buffer sets the output stream's failbit, so an empty file lands here too.
  // The input stream tells the cases apart: still good means empty, failed means the file could
  // not be opened.
  if (!(text << in.rdbuf())) return in ? std::optional<std::string>("") : std::nullopt;
  return text.str();
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Reads one document once: the ids seen and the results build up across products, and the
// CatalogueFile passed in must outlive the Reader.
class Reader {
 public:
  Reader(fs::path file, CatalogueFile& out) : file_(std::move(file)), out_(out) {}

  void Read() {
    const auto text = readWhole(file_);
    if (!text) return Fail(file_.string() + ": cannot be read");
    // The flags keep libxml2 off the network and stop it printing its own diagnostics; the message
    // is fetched with xmlGetLastError instead.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(text->data(), static_cast<int>(text->size()),
                                                       nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
      const xmlError* error = xmlGetLastError();
      return Fail(file_.string() + ":" + std::to_string(error ? error->line : 0) + ": not well-formed XML" +
                  (error && error->message ? std::string(": ") + Trimmed(error->message) : std::string()));
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !named(root, "catalogue")) return Fail(Where(root) + "the root element must be <catalogue>");
    // ReadProduct returns nothing, so the error text is what stops the walk. Without that test,
    // later products would be appended to collections Fail had already emptied.
    for (xmlNode* node = root->children; node && out_.error.empty(); node = node->next) {
      // Blanks and comments between the products are nodes as well.
      if (node->type != XML_ELEMENT_NODE) continue;
      if (!named(node, "product")) return Fail(Where(node) + "unknown element (only <product> is read)");
      ReadProduct(node);
    }
  }

 private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // Gives a prefix such as `cat.xml:3: <product name="Fernwick Notes">: `, or the file alone when
  // there is no node.
  std::string Where(xmlNode* node) const {
    if (!node) return file_.string() + ": ";
    std::string where = file_.string() + ":" + std::to_string(xmlGetLineNo(node)) + ": <" +
                        reinterpret_cast<const char*>(node->name);
    if (const auto name = attribute(node, "name")) where += " name=\"" + *name + "\"";
    return where + ">: ";
  }

  void Fail(std::string message) {
    if (out_.error.empty()) out_.error = std::move(message);
    out_.entries.clear();
    out_.downloads.clear();
  }

  // Reports the failure itself, so a caller that gets nullopt only has to return.
  std::optional<std::string> Required(xmlNode* node, const char* name) {
    auto value = attribute(node, name);
    if (!value || value->empty()) {
      Fail(Where(node) + "the attribute \"" + name + "\" is missing");
      return std::nullopt;
    }
    return value;
  }

  std::optional<int32_t> RequiredId(xmlNode* node, const char* name) {
    const auto text = Required(node, name);
    if (!text) return std::nullopt;
    const auto id = positiveId(*text);
    if (!id) Fail(Where(node) + "\"" + name + "\" must be a positive number, not \"" + *text + "\"");
    return id;
  }

  void ReadProduct(xmlNode* node) {
    CatalogueEntry entry;
    // Each look-up runs only when the one before it succeeded. A set installer therefore proves
    // that all six values are set, which the dereferences below rely on, and the error names the
    // first attribute missing in this order.
    const auto executable = Required(node, "executable");
    const auto name = executable ? Required(node, "name") : std::nullopt;
    const auto version = name ? Required(node, "version") : std::nullopt;
    const auto productId = version ? RequiredId(node, "productId") : std::nullopt;
    const auto versionId = productId ? RequiredId(node, "versionId") : std::nullopt;
    const auto installer = versionId ? Required(node, "installer") : std::nullopt;
    if (!installer) return;
    const std::string autoUpdate = attribute(node, "autoUpdate").value_or("false");
    if (autoUpdate != "true" && autoUpdate != "false")
      return Fail(Where(node) + "\"autoUpdate\" must be true or false, not \"" + autoUpdate + "\"");
    if (!versionIds_.insert(*versionId).second)
      return Fail(Where(node) + "the versionId " + std::to_string(*versionId) + " is given twice");

    if (!insideFolder(*installer))
      return Fail(Where(node) + "\"installer\" must name a file inside the catalogue's folder, not \"" + *installer +
                  "\"");
    const fs::path installerPath = file_.parent_path() / *installer;
    // Only the last part of the path becomes the download's key: "sub/a.msi" is served as "a.msi".
    const std::string fileName = installerPath.filename().string();
    // "sub/" has an empty file name and "sub/." has ".".
    if (fileName.empty() || fileName == "." || fileName == "..")
      return Fail(Where(node) + "\"installer\" must name a file, not \"" + *installer + "\"");
    // "x/a.msi" and "y/a.msi" would share one address, and emplace would keep the first body while
    // the second entry gave the size and MD5 of the other.
    if (out_.downloads.count(fileName))
      return Fail(Where(node) + "another product's installer is also named " + fileName);
    auto body = readWhole(installerPath);
    if (!body) return Fail(Where(node) + "the installer " + installerPath.string() + " is missing or cannot be read");

    entry.executable = *executable;
    entry.name = *name;
    entry.version = *version;
    entry.productId = *productId;
    entry.versionId = *versionId;
    entry.releaseDate = "2026-01-15";
    entry.downloadUrl = "{base}/downloads/" + fileName;
    entry.downloadSize = static_cast<int32_t>(std::min<size_t>(body->size(), INT32_MAX));
    entry.checksum = md5Hex(*body);
    entry.silentSwitches = attribute(node, "silent").value_or("");
    // silent="/qn" makes the product silently installable; a missing or empty attribute does not.
    entry.silentInstallable = !entry.silentSwitches.empty();
    entry.autoUpdate = autoUpdate == "true";
    out_.entries.push_back(std::move(entry));
    DownloadFile download;
    // The body is moved only now because the size and the MD5 above are taken from it.
    download.body = std::move(*body);
    out_.downloads.emplace(fileName, std::move(download));
  }

  // Whether a relative path names something inside the catalogue's folder,
  // also once its links are followed: an absolute path, a ".." or a link
  // leading out would have the stand-in serve any file of the host.
  bool insideFolder(const std::string& relative) const {
    const fs::path path(relative);
    if (path.empty() || path.has_root_path()) return false;
    // Refused even where it would lead back inside, as in "a/../b.msi".
    for (const auto& part : path)
      if (part == "..") return false;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(file_.parent_path(), ec), ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(folder / path, ec);
    if (ec) return false;
    // Compares whole path components, so /srv/cat does not count as the parent of
    // /srv/catalogue/a.msi, as it would in a plain text prefix test. The path is inside when every
    // component of the folder was matched.
    return std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end()).first == folder.end();
  }

  const fs::path file_;
  CatalogueFile& out_;
  std::set<int32_t> versionIds_;
};

}  // namespace

CatalogueFile ReadCatalogueFile(const fs::path& file) {
  xmlInitParser();
  CatalogueFile out;
  Reader(file, out).Read();
  return out;
}

}  // namespace standin
