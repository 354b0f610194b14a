// A network port server the test scripts: it listens on a free local port,
// takes one connection, and speaks as much of Telnet and of the com port
// control option as the test wants.  By default it agrees to every option
// the client offers, answers every port setting with the value asked (a
// request for the current value with 9600 8N1 and no flow control), and
// reports modem lines all off when the client sets the modem-state mask,
// as ser2net does.  The test sends whatever else it likes, hostile input
// included, and closes the connection when it wants.
#ifndef TESSEL_TESTS_SUPPORT_SCRIPTED_PORT_SERVER_H
#define TESSEL_TESTS_SUPPORT_SCRIPTED_PORT_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

class ScriptedPortServer {
 public:
  enum class Manner {
    Cooperative,     // as described above
    Silent,          // reads and never says anything
    RefusesComPort,  // declines the com port control option
    ClosesAtOffer,   // turns the client away when it offers it, as ser2net
                     // does while another client has the port
    ClosesFirst,     // ends its first connection at once without a word, as
                     // ser2net does for a moment after its last client left,
                     // and serves the next one cooperatively
  };

  // greeting: raw bytes sent to a connection as soon as it is taken, before
  // anything the client says is answered.
  explicit ScriptedPortServer(Manner manner = Manner::Cooperative, std::string greeting = {});
  ~ScriptedPortServer();
  ScriptedPortServer(const ScriptedPortServer&) = delete;
  ScriptedPortServer& operator=(const ScriptedPortServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // Answers com port command `command` (a client's, 1..12) with `value`
  // from now on instead of the value asked.
  void AnswerWith(int command, std::vector<std::uint8_t> value);

  // Sends raw bytes (nothing escaped); false when the connection is gone.
  bool Send(const std::string& bytes);
  // IAC SB 44 (command + 100) value IAC SE, value escaped.
  bool SendComPort(int command, std::vector<std::uint8_t> value);
  void Close();

  // Waits until the client has sent `count` data bytes (outside commands)
  // or `timeoutMs` has passed; the data bytes received so far.
  std::string AwaitData(std::size_t count, int timeoutMs = 5000);
  // Waits until a com port request `command` with `value` has arrived.
  bool AwaitRequest(int command, std::vector<std::uint8_t> value, int timeoutMs = 5000);

 private:
  void Serve();
  void Take(const std::uint8_t* data, std::size_t size);
  void Negotiate(std::uint8_t verb, std::uint8_t option);
  void Request(const std::vector<std::uint8_t>& sub);
  bool SendLocked(const std::string& bytes);

  const Manner manner_;
  const std::string greeting_;
  int listener_ = -1;
  int connection_ = -1;
  bool turnedAway_ = false;  // ClosesFirst: the first connection has been ended
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::vector<std::uint8_t>> answers_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::string data_;
  // The parser's state for the client's stream.
  int state_ = 0;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
};

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_SCRIPTED_PORT_SERVER_H
