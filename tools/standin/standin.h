// The stand-in for the maker's servers (CA server, catalogue service,
// download server, UI page), on 127.0.0.1 only. Tests run it in-process on
// port 0; the README's run command runs it as quenlo-standin.
#pragma once

#include <httplib.h>

#include "ca_server.h"
#include "download_server.h"
#include "task_server.h"
#include "vexil_server.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on `port` (0 = any free one) and serves on a thread of
  // its own. Returns the port, or -1 when it cannot bind.
  int Start(int port = 0);
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  httplib::Server& http() { return http_; }
  // The CA server endpoint.
  CaServer& ca() { return *ca_; }
  // The catalogue service endpoints.
  VexilServer& vexil() { return *vexil_; }
  // The download files.
  DownloadServer& downloads() { return *downloads_; }
  // The catalogue service's task lists.
  TaskServer& tasks() { return *tasks_; }

  // Serves the catalogue of the file (catalogue_file.h) in place of the one
  // it has, with its installers as downloads. Returns the error text, empty
  // on success; on an error nothing changes.
  std::string UseCatalogueFile(const std::string& file);

  // Failure on demand: the next `count` requests whose path starts with
  // `prefix` are answered with `status` (0 = the connection is dropped).
  void FailNext(const std::string& prefix, int status, int count = 1);
  // Requests served so far whose path starts with `prefix`.
  int Hits(const std::string& prefix) const;

 private:
  struct Failure {
    int status;
    int count;
  };
  bool TakeFailure(const std::string& path, int& status);

  httplib::Server http_;
  std::unique_ptr<CaServer> ca_;
  std::unique_ptr<VexilServer> vexil_;
  std::unique_ptr<DownloadServer> downloads_;
  std::unique_ptr<TaskServer> tasks_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex lock_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> hits_;
};

}  // namespace standin
