#include "ui_server.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "attributes.h"
#include "commands.h"
#include "config_edits.h"
#include "ui_assets.h"
#include "ui_port.h"

namespace tool {

namespace {

using httplib::Request;
using httplib::Response;

// Event streams and long reads each hold a worker for as long as they last;
// a browser keeps six connections to one server besides.
constexpr std::size_t kWorkers = 64;
constexpr std::chrono::seconds kStreamBeat{1};
constexpr const char* kTokenHeader = "X-Tessel-Token";

std::string RandomToken() {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0 && errno != EINTR) throw std::runtime_error("no random bytes for the token");
    if (got > 0) done += static_cast<std::size_t>(got);
  }
  std::string token;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

// Takes as long whatever the texts are, so that the time of a refusal does
// not tell how much of a guess was right.
bool SameSecret(const std::string& given, const std::string& token) {
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  }
  return difference == 0;
}

// A page of another site that a name of its own resolves to the loopback
// address comes with that name in Host: only the loopback names are ours.
// Any port: an SSH tunnel may bring the page to another one.
bool LoopbackHost(const std::string& host) {
  const std::size_t bracket = host.find(']');
  const std::size_t colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
  const std::string name = host.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : host.substr(colon + 1);
  return (name == "127.0.0.1" || name == "[::1]" || name == "localhost") &&
         port.find_first_not_of("0123456789") == std::string::npos;
}

std::string CookieValue(const Request& request, const std::string& name) {
  const std::string cookies = "; " + request.get_header_value("Cookie");
  const std::size_t at = cookies.find("; " + name + "=");
  if (at == std::string::npos) return {};
  const std::size_t begin = at + name.size() + 3;
  return cookies.substr(begin, cookies.find(';', begin) - begin);
}

void Reply(Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  // Bytes from an instrument need not be UTF-8; a bad one shows as U+FFFD.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json");
}

nlohmann::json Refused(const std::string& description) {
  return {{"ok", false}, {"error", {{"description", description}}}};
}

using JsonHandler = std::function<nlohmann::json(const Request&)>;

// A handler whose result is the response's JSON, and whose failures are
// JSON as `tessel --json` reports them: a refusal of the library with its
// status and reason (422), a request the tool cannot carry out (400).
httplib::Server::Handler Json(JsonHandler handler) {
  return [handler](const Request& request, Response& response) {
    try {
      Reply(response, 200, handler(request));
    } catch (const VisaFailure& failure) {
      Reply(response, 422, FailureJson(Context{}, failure));
    } catch (const UsageFailure& failure) {
      Reply(response, 400, Refused(failure.what()));
    } catch (const nlohmann::json::exception& failure) {
      Reply(response, 400, Refused(std::string("not a request of this server: ") + failure.what()));
    } catch (const std::exception& failure) {
      Reply(response, 500, Refused(failure.what()));
    }
  };
}

nlohmann::json Body(const Request& request) {
  nlohmann::json body = nlohmann::json::parse(request.body);
  if (!body.is_object()) throw UsageFailure("the request's body is not a JSON object");
  return body;
}

std::string Text(const nlohmann::json& body, const char* field) {
  return body.value(field, std::string());
}

// The bytes a console request sends: hex digits, or text with \n, \r, \t,
// \\ and \xHH.
std::string Bytes(const nlohmann::json& body) {
  const std::string data = body.at("data").get<std::string>();
  if (!body.value("hex", false)) return Unescape(data);
  const auto bytes = ParseHex(data);
  if (!bytes) throw UsageFailure("not hex digits: " + data);
  return *bytes;
}

// What came, as text and as hex; a definite-length block (#NDDD...) is
// said to be one, for the page's hex dump.
nlohmann::json Received(const std::string& bytes) {
  const bool block = bytes.size() > 1 && bytes[0] == '#' && bytes[1] > '0' && bytes[1] <= '9';
  return {{"bytes", bytes.size()},
          {"text", Printable(bytes)},
          {"hex", HexDump(bytes)},
          {"block", block}};
}

nlohmann::json Settings(ViSession vi) {
  nlohmann::json rows = nlohmann::json::array();
  for (const Attribute& attribute : Attributes()) {
    AttributeValue value;
    if (ReadAttribute(vi, attribute, value) < VI_SUCCESS) continue;
    nlohmann::json choices = nlohmann::json::array();
    if (!attribute.flags) {
      for (const ValueName& name : attribute.names) choices.push_back(name.name);
    }
    const bool text = attribute.kind == Kind::String;
    rows.push_back({{"name", attribute.constant},
                    {"value", text ? value.text : FormatNumber(attribute, value.number)},
                    {"names", text ? "" : ValueNames(attribute, value.number)},
                    {"writable", attribute.writable && !text},
                    {"choices", choices}});
  }
  return {{"attributes", rows}, {"line", LineSettings(vi)}};
}

ConfigRequest ConfigRequestOf(const nlohmann::json& body) {
  ConfigRequest request;
  request.resource = Text(body, "resource");
  request.systemName = Text(body, "system_name");
  request.alias = Text(body, "alias");
  request.port = Text(body, "port");
  request.device = Text(body, "device");
  request.settings.baud = body.value("baud", request.settings.baud);
  request.settings.dataBits = body.value("data_bits", request.settings.dataBits);
  request.parity = body.value("parity", request.parity);
  request.stopBits = body.value("stop_bits", request.stopBits);
  request.flow = body.value("flow", request.flow);
  request.disabled = body.value("disabled", false);
  return request;
}

void EditConfig(const nlohmann::json& body) {
  const std::string action = body.at("action").get<std::string>();
  const ConfigRequest request = ConfigRequestOf(body);
  const std::map<std::string, std::function<void()>> edits = {
      {"add", [&] { AddRecord(request); }},
      {"enable", [&] { EnableRecord(request, true); }},
      {"disable", [&] { EnableRecord(request, false); }},
      {"remove", [&] { RemoveRecord(request); }},
      {"alias", [&] { AddAlias(request); }},
      {"unalias", [&] { RemoveAlias(request); }},
      {"map", [&] { MapRequestedPort(request); }},
      {"unmap", [&] { UnmapRequestedPort(request); }},
  };
  const auto edit = edits.find(action);
  if (edit == edits.end()) throw UsageFailure("no such configuration edit: " + action);
  edit->second();
}

std::string StreamEvent(const nlohmann::json& entry) {
  return "data: " + entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// Whether a socket can be bound to ::1: a machine without IPv6 gets the
// page on 127.0.0.1 alone.
bool HasIpv6Loopback() {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return bound;
}

// The port is this server's alone: httplib's own options would let another
// program bind it too (SO_REUSEPORT) and take a share of the connections.
void ExclusivePort(socket_t socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

class UiServer::Api {
 public:
  Api(UiServer& ui, httplib::Server& server) : ui_(ui), server_(server) {}

  void Routes() {
    Guard();
    for (const UiAsset& asset : UiAssets()) {
      server_.Get(std::string(asset.path),
                  [this, &asset](const Request& request, Response& response) {
                    Page(asset, request, response);
                  });
    }
    server_.Get("/api/resources", Json([this](const Request&) {
                  std::map<std::string, std::shared_ptr<UiPort>> held;
                  {
                    std::lock_guard lock(ui_.portsLock_);
                    held = ui_.ports_;
                  }
                  std::map<std::string, ViSession> sessions;
                  for (const auto& [resource, port] : held) sessions[resource] = port->get();
                  return DescribeResources(ui_.rm_, sessions);
                }));
    server_.Get("/api/resource-names",
                Json([this](const Request&) { return nlohmann::json(FindResources(ui_.rm_)); }));
    server_.Post("/api/open", Json([this](const Request& request) {
                   const auto port = ui_.Port(Body(request).at("resource").get<std::string>());
                   return Settings(port->get());
                 }));
    server_.Post("/api/release", Json([this](const Request& request) {
                   const std::string resource = Body(request).at("resource").get<std::string>();
                   return nlohmann::json{{"released", ui_.Release(resource)}};
                 }));
    server_.Get("/api/settings", Json([this](const Request& request) {
                  return Settings(Opened(request.get_param_value("resource"))->get());
                }));
    server_.Post("/api/settings", Json([this](const Request& request) {
                   const nlohmann::json body = Body(request);
                   const auto port = Opened(body.at("resource").get<std::string>());
                   const std::string assignment = body.at("name").get<std::string>() + "=" +
                                                  body.at("value").get<std::string>();
                   port->Change([&](ViSession vi) {
                     SetAttribute(Context{}, vi, assignment, port->resource());
                   });
                   return Settings(port->get());
                 }));
    server_.Post("/api/save", Json([this](const Request& request) {
                   const auto port = Opened(Body(request).at("resource").get<std::string>());
                   return nlohmann::json{{"file", SaveLineSettings(port->get(), port->resource())}};
                 }));
    server_.Post("/api/write", Json([this](const Request& request) {
                   const nlohmann::json body = Body(request);
                   const auto port = Opened(body.at("resource").get<std::string>());
                   std::string bytes = Bytes(body);
                   if (body.value("end", false)) bytes += port->Termchar();
                   port->Write(bytes);
                   return nlohmann::json{{"written", bytes.size()}};
                 }));
    server_.Post(
        "/api/query", Json([this](const Request& request) {
          const nlohmann::json body = Body(request);
          return Received(Opened(body.at("resource").get<std::string>())->Query(Bytes(body)));
        }));
    server_.Post("/api/read", Json([this](const Request& request) {
                   const nlohmann::json body = Body(request);
                   const auto port = Opened(body.at("resource").get<std::string>());
                   return Received(port->Read(body.value("count", std::size_t{0})));
                 }));
    server_.Get("/api/config", Json([](const Request&) {
                  return ConfigJson(ConfigRequest{}.Open(ConfigFile::Access::kRead));
                }));
    server_.Post("/api/config", Json([](const Request& request) {
                   EditConfig(Body(request));
                   return ConfigJson(ConfigRequest{}.Open(ConfigFile::Access::kRead));
                 }));
    server_.Get("/api/events",
                [this](const Request& request, Response& response) { Events(request, response); });
  }

 private:
  std::string CookieName() const { return "tessel-ui-" + std::to_string(ui_.port_); }

  // Every request passes here before its route: the host, the origin and
  // the token.  A change (any method but GET) carries the token in its
  // header, which no page of another site can give a request to us.
  void Guard() {
    server_.set_pre_routing_handler([this](const Request& request, Response& response) {
      const std::string host = request.get_header_value("Host");
      if (!LoopbackHost(host)) {
        Reply(response, 403, Refused("refused: the host " + host + " is not this machine's"));
        return httplib::Server::HandlerResponse::Handled;
      }
      if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + host) {
        Reply(response, 403, Refused("refused: a request from another site's page"));
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string given = request.get_header_value(kTokenHeader);
      if (request.method == "GET" && given.empty()) {
        given = request.has_param("token") ? request.get_param_value("token")
                                           : CookieValue(request, CookieName());
      }
      if (!SameSecret(given, ui_.token_)) {
        Reply(response, 401, Refused("refused: no token, or not this server's"));
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'none'"},
    });
  }

  // The page's files.  The token of the address the page was opened with
  // becomes a cookie, for its scripts, its style and its event streams.
  void Page(const UiAsset& asset, const Request& request, Response& response) {
    if (request.has_param("token")) {
      response.set_header("Set-Cookie",
                          CookieName() + "=" + ui_.token_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    response.set_content(std::string(asset.body), std::string(asset.type).c_str());
  }

  std::shared_ptr<UiPort> Opened(const std::string& resource) {
    std::lock_guard lock(ui_.portsLock_);
    const auto found = ui_.ports_.find(resource);
    if (found == ui_.ports_.end()) throw UsageFailure(resource + " is not open in this console");
    return found->second;
  }

  // The port's modem lines now, then each of its events as it comes.
  void Events(const Request& request, Response& response) {
    std::shared_ptr<UiPort> port;
    try {
      port = Opened(request.get_param_value("resource"));
    } catch (const UsageFailure& failure) {
      Reply(response, 409, Refused(failure.what()));
      return;
    }
    auto seen = std::make_shared<std::uint64_t>(port->LastEntry());
    auto pending = std::make_shared<std::string>(StreamEvent(port->Lines()));
    response.set_chunked_content_provider(
        "text/event-stream", [this, port, seen, pending](std::size_t, httplib::DataSink& sink) {
          for (const nlohmann::json& entry : port->EntriesAfter(*seen, kStreamBeat)) {
            *pending += StreamEvent(entry);
          }
          // A comment now and then finds a stream whose page has gone.
          const std::string chunk = pending->empty() ? ": \n\n" : *pending;
          pending->clear();
          return !ui_.stopping_ && !port->stopped() && sink.write(chunk.data(), chunk.size());
        });
  }

  UiServer& ui_;
  httplib::Server& server_;
};

UiServer::UiServer(int port) : token_(RandomToken()) {
  const bool ipv6 = HasIpv6Loopback();
  // A free port on 127.0.0.1 may be taken on ::1: then another.
  for (int attempt = 0; attempt < 20 && servers_.empty(); ++attempt) {
    auto ipv4 = std::make_unique<httplib::Server>();
    ipv4->set_socket_options(ExclusivePort);
    port_ = port != 0 ? (ipv4->bind_to_port("127.0.0.1", port) ? port : -1)
                      : ipv4->bind_to_any_port("127.0.0.1");
    if (port_ < 0) break;
    auto ipv6Server = std::make_unique<httplib::Server>();
    ipv6Server->set_socket_options(ExclusivePort);
    if (ipv6 && !ipv6Server->bind_to_port("::1", port_)) {
      if (port != 0) break;
      continue;
    }
    servers_.push_back(std::move(ipv4));
    if (ipv6) servers_.push_back(std::move(ipv6Server));
  }
  if (servers_.empty()) {
    throw std::runtime_error("cannot listen on port " + std::to_string(port) +
                             " of 127.0.0.1 and ::1: is it taken?");
  }
  for (auto& server : servers_) Listen(*server);
}

void UiServer::Listen(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(1 << 20);
  apis_.push_back(std::make_unique<Api>(*this, server));
  apis_.back()->Routes();
  listeners_.push_back(
      std::async(std::launch::async, [&server] { return server.listen_after_bind(); }));
  // A stop before the server's loop has begun would be lost, and the end
  // would wait for the loop for ever.
  while (!server.is_running() &&
         listeners_.back().wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
}

UiServer::~UiServer() {
  stopping_ = true;
  {
    std::lock_guard lock(portsLock_);
    for (auto& [resource, port] : ports_) port->Stop();
  }
  for (auto& server : servers_) server->stop();
  for (std::future<bool>& listener : listeners_) listener.wait();
}

std::vector<std::string> UiServer::Urls() const {
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    urls.push_back(std::string("http://") + (i == 0 ? "127.0.0.1" : "[::1]") + ":" +
                   std::to_string(port_) + "/?token=" + token_);
  }
  return urls;
}

std::shared_ptr<UiPort> UiServer::Port(const std::string& resource) {
  std::lock_guard lock(portsLock_);
  auto& port = ports_[resource];
  if (!port) {
    try {
      port = std::make_shared<UiPort>(rm_, resource);
    } catch (...) {
      ports_.erase(resource);
      throw;
    }
  }
  return port;
}

bool UiServer::Release(const std::string& resource) {
  std::shared_ptr<UiPort> port;
  {
    std::lock_guard lock(portsLock_);
    const auto found = ports_.find(resource);
    if (found == ports_.end()) return false;
    port = found->second;
    ports_.erase(found);
  }
  port->Stop();
  return true;
}

}  // namespace tool
