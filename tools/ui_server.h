// The browser console's HTTP server: the page, and a JSON API over the C
// API for it, on the loopback addresses only.  Every request carries the
// server's token; a request from another site's page (its Origin) or for
// another host name (DNS rebinding) is refused, and nothing changes on a GET.
#ifndef TESSEL_TOOLS_UI_SERVER_H
#define TESSEL_TOOLS_UI_SERVER_H

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session.h"

namespace httplib {
class Server;
}

namespace tool {

class UiPort;

class UiServer {
 public:
  // Listens on 127.0.0.1 and, where the machine has it, ::1, on `port` (0:
  // a free one).  Throws std::runtime_error when it cannot.
  explicit UiServer(int port);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // The page's addresses, each with the token.
  std::vector<std::string> Urls() const;
  int port() const { return port_; }

 private:
  class Api;

  void Listen(httplib::Server& server);
  // The port's session, opened on first use; throws VisaFailure.
  std::shared_ptr<UiPort> Port(const std::string& resource);
  // Closes the port's session, ending its event streams.
  bool Release(const std::string& resource);

  ResourceManager rm_;
  const std::string token_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};

  std::mutex portsLock_;  // ports_
  std::map<std::string, std::shared_ptr<UiPort>> ports_;

  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::unique_ptr<Api>> apis_;    // each server's routes
  std::vector<std::future<bool>> listeners_;  // each server's loop, to its end
};

}  // namespace tool

#endif  // TESSEL_TOOLS_UI_SERVER_H
