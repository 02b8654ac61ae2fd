// The stand-in catalogue service's task lists under "/vexil/tasks": a client
// opens a list, adds operations to it, then fetches it as tasks.
//
//   GET /vexil/tasks/new?machineId=M[&forKivClient=true]
//     <vexil><TaskList key="K"/></vexil>
//   GET /vexil/tasks/add?op=OP&machineId=M&ids=N[&vref=true]&taskListId=K
//   GET /vexil/tasks/list?taskListId=K
//     <vexil><TaskList>...one element per operation...</TaskList></vexil>
//
// Download operations (DL, DLNINST, DLNOPEN) name the product by its current
// version id, as the out-of-date report gave it; the list then describes the
// catalogue's download of it (its address on the stand-in's download server,
// size, checksum, name). DL gives a DownloadTask; DLNINST a
// DownloadAndInstallTask, with the product's SilentSwitches when it
// installs silently; DLNOPEN a DownloadAndInstallTask without switches (an
// interactive install, which opens a file that is not a program). UNINST
// names the product by its catalogue id and gives an UninstallTask with the
// product's sequence id on the machine that added it (from its last upload).
//
// An unknown list, operation or product is answered with an error document.
// Failure on demand: an error document or a raw body instead of the answer.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

class VexilServer;

class TaskServer {
 public:
  static constexpr char kPrefix[] = "/vexil/tasks";

  // One operation of a list, as added.
  struct Operation {
    std::string op;
    int32_t ids = 0;
    std::string machineId;
  };

  TaskServer(httplib::Server& http, std::function<std::string()> baseUrl, const VexilServer& vexil);
  TaskServer(const TaskServer&) = delete;
  TaskServer& operator=(const TaskServer&) = delete;

  // The next `count` answers of the endpoint ("new", "add" or "list") are an
  // error document, or this body as it is.
  void AnswerError(const std::string& endpoint, int code, const std::string& message, int count = 1);
  void AnswerRaw(const std::string& endpoint, const std::string& body, int count = 1);

  // The request targets (path and query) as received, in order.
  std::vector<std::string> Requests() const;
  // The operations added to the list.
  std::vector<Operation> Operations(const std::string& key) const;
  // The keys given out, in order.
  std::vector<std::string> Keys() const;

 private:
  struct Override {
    std::string endpoint;
    std::string body;
    int count = 0;
  };
  // Takes the override of the endpoint, or records the request; true when
  // the override answers it.
  bool Begin(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
  void ServeNew(const httplib::Request& req, httplib::Response& res);
  void ServeAdd(const httplib::Request& req, httplib::Response& res);
  void ServeList(const httplib::Request& req, httplib::Response& res);

  std::function<std::string()> baseUrl_;
  const VexilServer& vexil_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<Operation>> lists_;
  std::vector<std::string> keys_;
  std::vector<std::string> requests_;
  std::vector<Override> overrides_;
};

}  // namespace standin
