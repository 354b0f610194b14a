// term: an interactive terminal on a port, as serial terminal programs are:
// keys go to the port as they are typed, what the port sends goes to the
// screen, and a menu key changes the line on the way.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "attributes.h"
#include "commands.h"
#include "wakeup.h"

namespace tool {

namespace {

constexpr unsigned char kMenuKey = 0x14;  // Ctrl-T
constexpr unsigned char kEscape = 0x1B, kCtrlC = 0x03, kBackspace = 0x08, kDelete = 0x7F;

constexpr const char* kMenuHelp =
    "*** Ctrl-T and then (a letter or Ctrl and the letter):\n"
    "***   b  baud rate: type it, then Enter    p  next parity\n"
    "***   f  next flow control                 r  RTS on or off\n"
    "***   d  DTR on or off                     k  send a break\n"
    "***   e  local echo on or off              h  hex view on or off\n"
    "***   ?  this list and the settings        q or x  quit\n"
    "***   Ctrl-T  sends Ctrl-T itself\n";

// Bytes read at most at a time.
constexpr ViUInt32 kReadBytes = 4096;

struct TermOptions {
  std::string resource;
  LineOptions line;
  bool echo = false;
  bool hex = false;
  std::string enter;  // cr, lf or crlf; empty: the termination character
  std::string showCr = "return";

  std::string EnterBytes() const {
    if (enter == "cr") return "\r";
    if (enter == "lf") return "\n";
    if (enter == "crlf") return "\r\n";
    return std::string(1, static_cast<char>(line.Termchar()));
  }
};

// Standard input as a terminal in raw mode for the life of the object: keys
// come one at a time and unechoed, Ctrl-C, Ctrl-Z and Ctrl-S are bytes to
// send, Enter is a CR.  The output keeps its processing, so that a line feed
// from the port starts a new line.  Input that is no terminal is left alone.
class RawKeyboard {
 public:
  RawKeyboard() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawKeyboard() {
    if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

 private:
  termios saved_{};
  bool raw_ = false;
};

void WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: SIGPIPE ends the session
    done += static_cast<std::size_t>(n);
  }
}

class Term {
 public:
  Term(const Context& context, Instrument& instrument, const TermOptions& options,
       const WakeupPipe& wake)
      : context_(context),
        instrument_(instrument),
        vi_(instrument.get()),
        wake_(wake),
        enter_(options.EnterBytes()),
        crNewline_(options.showCr == "newline"),
        echo_(options.echo),
        hex_(options.hex) {}
  ~Term() { Stop(); }
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  // Until the user quits, a signal ends it, or the input has ended and the
  // port has been quiet for the session's time-out since.  Throws the
  // reader's failure.
  void Run() {
    Message(instrument_.resource() + ": " + LineSettings(vi_) + "; Enter sends " +
            Printable(enter_));
    Message("Ctrl-T ? lists the menu keys, Ctrl-T q quits");
    reader_ = std::async(std::launch::async, [this] { ReadPort(); });
    while (TakeKeys()) continue;
    Stop();
    reader_.get();
  }

 private:
  enum class State { Typing, Menu, Baud };

  // False when the session ends.
  bool TakeKeys() {
    pollfd fds[] = {{wake_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, inputEnded_ ? 1 : 2, -1) < 0) {
      if (errno == EINTR) return true;
      throw std::system_error(errno, std::generic_category(), "waiting for keys");
    }
    if (wake_.Take()) return false;  // a signal, or the reader has ended
    if (inputEnded_ || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    unsigned char keys[256];
    const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
      inputEnded_ = true;
      return true;
    }
    return Keys(keys, static_cast<std::size_t>(got));
  }

  bool Keys(const unsigned char* keys, std::size_t count) {
    std::string typed;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char key = keys[i];
      if (state_ == State::Typing) {
        if (key == kMenuKey) {
          state_ = State::Menu;
        } else {
          Type(key, typed);
        }
        continue;
      }
      // What was typed before the menu key goes before what the menu does.
      Send(std::exchange(typed, {}));
      if (state_ == State::Baud) {
        BaudKey(key);
        continue;
      }
      state_ = State::Typing;
      if (!MenuKey(key)) return false;
    }
    Send(typed);
    return true;
  }

  void Type(unsigned char key, std::string& typed) {
    if (key == '\n' && std::exchange(afterCr_, false)) return;  // the LF of a CR LF
    afterCr_ = key == '\r';
    const bool enter = key == '\r' || key == '\n';
    typed += enter ? enter_ : std::string(1, static_cast<char>(key));
    if (echo_) Screen(enter ? "\n" : std::string(1, static_cast<char>(key)));
  }

  // False to quit.
  bool MenuKey(unsigned char key) {
    if (key == kMenuKey) {
      Send(std::string(1, static_cast<char>(kMenuKey)));
      return true;
    }
    if (key >= 1 && key <= 26) key = static_cast<unsigned char>('a' + key - 1);
    switch (std::tolower(key)) {
      case 'q':
      case 'x':
        return false;
      case 'e':
        echo_ = !echo_;
        Message(std::string("local echo ") + (echo_ ? "on" : "off"));
        break;
      case 'h':
        hex_ = !hex_;
        Message(std::string("hex view ") + (hex_ ? "on" : "off"));
        break;
      case 'b':
        StartBaud();
        break;
      case 'p':
        Attempt([this] { NextValue(VI_ATTR_ASRL_PARITY, "parity"); });
        break;
      case 'f':
        Attempt([this] { NextValue(VI_ATTR_ASRL_FLOW_CNTRL, "flow control"); });
        break;
      case 'r':
        Attempt([this] { Toggle(VI_ATTR_ASRL_RTS_STATE, "RTS"); });
        break;
      case 'd':
        Attempt([this] { Toggle(VI_ATTR_ASRL_DTR_STATE, "DTR"); });
        break;
      case 'k':
        Attempt([this] { SendBreak(); });
        break;
      default:
        ShowMenu();
    }
    return true;
  }

  void StartBaud() {
    ViUInt32 baud = 0;
    viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &baud);
    state_ = State::Baud;
    baud_.clear();
    Prompt("*** baud rate (now " + std::to_string(baud) + "), then Enter: ");
  }

  void BaudKey(unsigned char key) {
    if (key == '\r' || key == '\n') {
      afterCr_ = key == '\r';
      state_ = State::Typing;
      Prompt("\n");
      if (baud_.empty()) return Message("baud rate unchanged");
      Attempt([this] { SetBaud(static_cast<ViUInt32>(std::stoul(baud_))); });
    } else if (key == kEscape || key == kCtrlC) {
      state_ = State::Typing;
      Prompt("\n");
      Message("baud rate unchanged");
    } else if ((key == kDelete || key == kBackspace) && !baud_.empty()) {
      baud_.pop_back();
      Prompt("\b \b");
    } else if (std::isdigit(key) && baud_.size() < 9) {
      baud_ += static_cast<char>(key);
      Prompt(std::string(1, static_cast<char>(key)));
    }
  }

  void SetBaud(ViUInt32 baud) {
    Check(vi_, viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, baud), "setting the baud rate",
          instrument_.resource());
    ViUInt32 now = 0;
    viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &now);
    Message("baud rate " + std::to_string(now));
  }

  // The attribute's next named value, after the last the first.
  void NextValue(ViAttr id, const std::string& label) {
    const Attribute& attribute = AttributeById(id);
    AttributeValue value;
    Check(vi_, ReadAttribute(vi_, attribute, value), "reading the " + label,
          instrument_.resource());
    std::size_t next = 0;
    for (std::size_t i = 0; i < attribute.names.size(); ++i) {
      if (attribute.names[i].value == value.number) next = (i + 1) % attribute.names.size();
    }
    Check(vi_, viSetAttribute(vi_, id, static_cast<ViAttrState>(attribute.names[next].value)),
          "setting the " + label, instrument_.resource());
    Check(vi_, ReadAttribute(vi_, attribute, value), "reading the " + label,
          instrument_.resource());
    Message(label + " " + ValueNames(attribute, value.number));
  }

  void Toggle(ViAttr id, const std::string& line) {
    ViInt16 state = VI_STATE_UNKNOWN;
    Check(vi_, viGetAttribute(vi_, id, &state), "reading " + line, instrument_.resource());
    const ViInt16 wanted = state == VI_STATE_ASSERTED ? VI_STATE_UNASSERTED : VI_STATE_ASSERTED;
    Check(vi_, viSetAttribute(vi_, id, static_cast<ViAttrState>(wanted)), "setting " + line,
          instrument_.resource());
    Check(vi_, viGetAttribute(vi_, id, &state), "reading " + line, instrument_.resource());
    Message(line + " " + ValueNames(AttributeById(id), state));
  }

  void SendBreak() {
    ViInt16 length = 250;
    viGetAttribute(vi_, VI_ATTR_ASRL_BREAK_LEN, &length);
    Check(vi_, viSetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_ASSERTED), "sending a break",
          instrument_.resource());
    // The break lasts as long as the session says breaks last.
    std::this_thread::sleep_for(std::chrono::milliseconds(length));
    Check(vi_, viSetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_UNASSERTED),
          "ending the break", instrument_.resource());
    Message("break of " + std::to_string(length) + " ms sent");
  }

  void ShowMenu() {
    const std::lock_guard screen(screenLock_);
    std::fprintf(stderr, "%s%s*** %s; local echo %s, hex view %s\n", atLineStart_ ? "" : "\n",
                 kMenuHelp, LineSettings(vi_).c_str(), echo_ ? "on" : "off", hex_ ? "on" : "off");
    std::fflush(stderr);
    atLineStart_ = true;
  }

  // A failure of the menu's settings is shown; the session goes on.
  void Attempt(const std::function<void()>& action) {
    try {
      action();
    } catch (const VisaFailure& failure) {
      const std::lock_guard screen(screenLock_);
      if (!atLineStart_) std::fputc('\n', stderr);
      ReportFailure(context_, failure);
      std::fflush(stderr);
      atLineStart_ = true;
    }
  }

  void Send(const std::string& bytes) {
    if (bytes.empty()) return;
    Attempt([&] {
      ViUInt32 count = 0;
      Check(vi_,
            viWrite(vi_, reinterpret_cast<ViConstBuf>(bytes.data()),
                    static_cast<ViUInt32>(bytes.size()), &count),
            "writing to " + instrument_.resource(), instrument_.resource());
    });
  }

  // The menu's own lines, on standard error, so that standard output has
  // only what the port sent.
  void Message(const std::string& text) {
    const std::lock_guard screen(screenLock_);
    std::fprintf(stderr, "%s*** %s\n", atLineStart_ ? "" : "\n", text.c_str());
    std::fflush(stderr);
    atLineStart_ = true;
  }

  void Prompt(const std::string& text) {
    const std::lock_guard screen(screenLock_);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    atLineStart_ = text.back() == '\n';
  }

  void Screen(const std::string& text) {
    const std::lock_guard screen(screenLock_);
    WriteAll(STDOUT_FILENO, text);
    atLineStart_ = text.back() == '\n';
  }

  // The reader's thread: what the port sends, to the screen as it comes.
  void ReadPort() {
    try {
      ReadUntilStopped();
    } catch (...) {
      wake_.Notify();
      throw;
    }
    wake_.Notify();
  }

  void ReadUntilStopped() {
    std::string buffer(kReadBytes, '\0');
    auto* bytes = reinterpret_cast<ViPBuf>(buffer.data());
    while (!stopping_) {
      // A read begun after the input ended that times out has seen the port
      // quiet for the whole time-out: the end of a scripted session.
      const bool inputEnded = inputEnded_;
      ViUInt32 count = 0;
      const ViStatus status = viRead(vi_, bytes, 1, &count);
      if (stopping_ || (status == VI_ERROR_TMO && inputEnded)) return;
      if (status == VI_ERROR_TMO) continue;
      Check(vi_, status, "reading from " + instrument_.resource(), instrument_.resource());
      // The rest of what has come, at once, so that a burst is shown whole.
      ViUInt32 waiting = 0;
      viGetAttribute(vi_, VI_ATTR_ASRL_AVAIL_NUM, &waiting);
      ViUInt32 more = 0;
      if (waiting > 0) {
        const ViStatus rest = viRead(vi_, bytes + count, std::min(waiting, kReadBytes - 1), &more);
        if (rest != VI_ERROR_TMO) Check(vi_, rest, "reading from " + instrument_.resource());
      }
      Show(buffer.substr(0, count + more));
    }
  }

  void Show(const std::string& received) {
    const std::lock_guard screen(screenLock_);
    std::string text;
    for (const char c : received) {
      const bool lineEnd = c == '\n' || (c == '\r' && crNewline_);
      const bool lfOfCrLf = c == '\n' && crNewline_ && shownCr_;
      shownCr_ = c == '\r';
      if (hex_) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        if (!atLineStart_) text += ' ';
        text += hex;
        if (lineEnd) text += '\n';
      } else if (!lfOfCrLf) {
        text += lineEnd ? '\n' : c;
      }
      if (!text.empty()) atLineStart_ = text.back() == '\n';
    }
    WriteAll(STDOUT_FILENO, text);
  }

  void Stop() {
    if (!reader_.valid()) return;
    stopping_ = true;
    do {
      viTerminate(vi_, VI_NULL, VI_NULL);
    } while (reader_.wait_for(kAbortRepeat) != std::future_status::ready);
  }

  const Context& context_;
  Instrument& instrument_;
  const ViSession vi_;
  const WakeupPipe& wake_;
  const std::string enter_;
  const bool crNewline_;
  std::atomic<bool> echo_, hex_;
  std::atomic<bool> inputEnded_ = false, stopping_ = false;
  // The keyboard's, on the main thread.
  State state_ = State::Typing;
  bool afterCr_ = false;
  std::string baud_;
  // The terminal's lines, written by the reader and the main thread.
  std::mutex screenLock_;
  bool atLineStart_ = true;
  bool shownCr_ = false;  // the reader's
  std::future<void> reader_;
};

}  // namespace

void AddTermCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "term",
      "an interactive terminal on a port: keys go to it as they are typed, its answers to the "
      "screen; Ctrl-T opens a menu of line settings");
  auto options = std::make_shared<TermOptions>();
  command->add_option("RSRC", options->resource, "resource name")->required();
  command->add_flag("--echo", options->echo, "show what is typed (Ctrl-T e switches)");
  command->add_flag("--hex", options->hex,
                    "show what the port sends as hexadecimal bytes (Ctrl-T h switches)");
  command
      ->add_option("--enter", options->enter,
                   "what Enter sends: cr, lf or crlf (default: the termination character)")
      ->check(CLI::IsMember({"cr", "lf", "crlf"}));
  command
      ->add_option("--show-cr", options->showCr,
                   "a CR from the port: return (the line goes on where it began; CR LF and LF "
                   "end lines) or newline (ends a line, for instruments that end lines with CR)")
      ->check(CLI::IsMember({"return", "newline"}))
      ->capture_default_str();
  options->line.AddTo(*command);
  command->callback([&context, &run, options] {
    run = [&context, options] {
      // The reader waits for the port a time-out at a time: none would spin.
      if (options->line.timeoutMs == 0) throw UsageFailure("term: --timeout must be at least 1");
      ResourceManager rm;
      Instrument instrument(rm, options->resource, options->line);
      // Reads end with what has come, not at a line end.
      instrument.Set(VI_ATTR_TERMCHAR_EN, VI_FALSE, "setting up the terminal");
      instrument.Set(VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE, "setting up the terminal");
      const WakeupPipe wake;
      const SignalsToPipe route({SIGINT, SIGTERM, SIGHUP, SIGPIPE}, wake);
      const RawKeyboard keyboard;
      Term term(context, instrument, *options, wake);
      term.Run();
      return 0;
    };
  });
}

}  // namespace tool
