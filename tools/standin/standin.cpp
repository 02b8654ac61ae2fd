/*
 * Several fake services share one local HTTP server: the constructor passes it to each part in
 * turn, and a pre-routing handler sees every request first, counts its path and may answer it with
 * a scripted failure. Start binds a port and listens on a separate thread, and Stop frees waiting
 * requests before it joins that thread. Test code and request threads both use the hit and failure
 * tables, so lock_ guards them.
 */
#include "standin.h"

#include "catalogue_file.h"
#include "page_routes.h"

namespace standin {

Server::Server() {
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    {
      // This scope must end before TakeFailure, which takes the same non-recursive mutex. Requests
      // that then fail on demand are counted too.
      std::lock_guard guard(lock_);
      ++hits_[req.path];
    }
    int status = 0;
    if (!TakeFailure(req.path, status)) return httplib::Server::HandlerResponse::Unhandled;
    if (status == 0) {
      // Dropping the connection: answer nothing and close.
      res.set_header("Connection", "close");
      res.status = 500;
      // The provider promises one byte and then reports failure, so no complete response goes out.
      res.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = status;
    res.set_content("stand-in failure on demand", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  http_.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The address is passed as a function because the port is known only after Start.
  ca_ = std::make_unique<CaServer>(http_, [this] { return BaseUrl(); });
  vexil_ = std::make_unique<VexilServer>(http_, [this] { return BaseUrl(); }, *ca_);
  downloads_ = std::make_unique<DownloadServer>(http_, [this] { return BaseUrl(); });
  tasks_ = std::make_unique<TaskServer>(http_, [this] { return BaseUrl(); }, *vexil_);
  AddPageRoutes(http_, *vexil_);
}

Server::~Server() { Stop(); }

int Server::Start(int port) {
  port_ = port == 0 ? http_.bind_to_any_port("127.0.0.1") : (http_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ < 0) return -1;
  // Returning only once the listener runs lets the caller send requests at once.
  thread_ = std::thread([this] { http_.listen_after_bind(); });
  while (!http_.is_running() && thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void Server::Stop() {
  // Handlers still blocked in a wait would keep the join below from finishing.
  ca_->CancelWaits();
  vexil_->Release();
  downloads_->Shutdown();
  http_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string Server::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Server::UseCatalogueFile(const std::string& file) {
  CatalogueFile catalogue = ReadCatalogueFile(file);
  if (!catalogue.error.empty()) return catalogue.error;
  for (auto& [name, download] : catalogue.downloads) downloads_->AddFile(name, std::move(download));
  vexil_->SetCatalogue(std::move(catalogue.entries));
  return {};
}

void Server::FailNext(const std::string& prefix, int status, int count) {
  std::lock_guard guard(lock_);
  failures_[prefix] = Failure{status, count};
}

int Server::Hits(const std::string& prefix) const {
  std::lock_guard guard(lock_);
  int total = 0;
  for (const auto& [path, n] : hits_)
    if (path.rfind(prefix, 0) == 0) total += n;
  return total;
}

bool Server::TakeFailure(const std::string& path, int& status) {
  std::lock_guard guard(lock_);
  // The first matching prefix in map order wins, so "/vexil" is used up before "/vexil/tasks".
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (path.rfind(it->first, 0) != 0) continue;
    status = it->second.status;
    if (--it->second.count <= 0) failures_.erase(it);
    return true;
  }
  return false;
}

}  // namespace standin
