/*
 * Registers the routes under /ui/: the page files, the product report, the help page, and a log
 * and a control text that can be written and read back. The log and control handlers share one
 * PageState, kept alive by the handlers themselves and guarded by its lock. The product report is
 * asked of the VexilServer afresh on each request; that object is held by reference and must
 * outlive the routes.
 */
#include "page_routes.h"

#include <cstdio>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_server.h"

namespace standin {

namespace {

// The page's records and its control text, kept per server.
struct PageState {
  std::mutex lock;
  std::vector<std::string> records;
  // An empty object, so that a read before the first write still gets valid JSON.
  std::string control = "{}";
};

// The match is case-sensitive, and an unknown ending is sent as plain bytes.
std::string mimeType(std::string_view name) {
  if (name.ends_with(".htm")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "application/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// The page the folder's own address shows.
constexpr std::string_view kIndex = "main.htm";

constexpr char kHelpPage[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quenlo help</title></head>"
                             "<body><p>Quenlo support center (stand-in).</p></body></html>";

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating zero fit.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string productsJson(const std::vector<ReportedProduct>& products) {
  std::string json = "[";
  for (const ReportedProduct& p : products) {
    // The text starts as "[", so anything longer already holds a product and needs a comma.
    if (json.size() > 1) json += ",";
    json += "{\"seq\":" + std::to_string(p.seq) + ",\"productId\":" + std::to_string(p.entry.productId) +
            ",\"name\":" + jsonText(p.entry.name) + ",\"installed\":" + jsonText(p.installedVersion) +
            ",\"latest\":" + jsonText(p.entry.version) + ",\"outOfDate\":" + (p.outOfDate ? "true" : "false") +
            ",\"uninstallable\":" + (p.uninstallable ? "true" : "false") + "}";
  }
  return json + "]";
}

}  // namespace

void AddPageRoutes(httplib::Server& http, const VexilServer& vexil) {
  auto state = std::make_shared<PageState>();
  for (size_t i = 0; i < kPageFileCount; ++i) {
    const PageFile& file = kPageFiles[i];
    // Captures a copy of the PageFile, since the handler runs long after the loop; the bytes
    // themselves are still read through its data pointer.
    const auto serve = [file](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(reinterpret_cast<const char*>(file.data), file.size, mimeType(file.name).c_str());
    };
    http.Get("/ui/" + std::string(file.name), serve);
    if (std::string_view(file.name) == kIndex) http.Get("/ui/", serve);
  }
  http.Get("/ui/products", [&vexil](const httplib::Request& req, httplib::Response& res) {
    const auto products = vexil.Report(req.get_param_value("machineId"));
    res.set_header("Cache-Control", "no-store");
    // A machine without a report gets "[]", so the page can expect an array either way.
    res.set_content(productsJson(products.value_or(std::vector<ReportedProduct>{})), "application/json");
  });
  http.Get("/ui/help.htm",
           [](const httplib::Request&, httplib::Response& res) { res.set_content(kHelpPage, "text/html"); });
  http.Post("/ui/log", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(state->lock);
    state->records.push_back(req.body);
    res.status = 204;
  });
  http.Get("/ui/log", [state](const httplib::Request&, httplib::Response& res) {
    std::string text;
    {
      std::lock_guard guard(state->lock);
      // One line per record in order of arrival; reading does not clear them.
      for (const auto& record : state->records) text += record + "\n";
    }
    res.set_content(text, "text/plain; charset=utf-8");
  });
  http.Post("/ui/control", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(state->lock);
    // The body replaces the former text whole and is kept as received, with no check that it is
    // JSON.
    state->control = req.body;
    res.status = 204;
  });
  http.Get("/ui/control", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(state->lock);
    // Keeps a client from reusing an older control text after a new one was posted.
    res.set_header("Cache-Control", "no-store");
    res.set_content(state->control, "application/json");
  });
}

}  // namespace standin
