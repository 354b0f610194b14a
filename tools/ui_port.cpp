#include "ui_port.h"

#include "attributes.h"
#include "commands.h"
#include "status_names.h"

namespace tool {

namespace {

// Enough for an hour of busy modem lines; a stream that falls further
// behind misses the oldest.
constexpr std::size_t kLogEntries = 2000;
constexpr ViUInt32 kEventWaitMs = 100;

LineOptions ConsoleLine() {
  LineOptions line;
  line.timeoutMs = 2000;
  return line;
}

bool IsLineError(ViStatus status) {
  return status == VI_ERROR_ASRL_PARITY || status == VI_ERROR_ASRL_FRAMING ||
         status == VI_ERROR_ASRL_OVERRUN || status == VI_ERROR_IO;
}

}  // namespace

UiPort::UiPort(const ResourceManager& rm, const std::string& resource)
    : instrument_(rm, resource, ConsoleLine()) {
  // Character events would take the console's answers: the log has the lines.
  EnableSerialEvents(get(), resource, false);
  watcher_ = std::thread([this] { WatchEvents(); });
}

UiPort::~UiPort() {
  Stop();
  watcher_.join();
}

void UiPort::Stop() {
  stopping_ = true;
  {
    std::lock_guard lock(logLock_);
    logChanged_.notify_all();
  }
  // A read waiting for its time-out would hold a released port, or the
  // server's end, for as long.
  std::unique_lock lock(underWayLock_);
  while (underWay_) {
    viTerminate(get(), VI_NULL, VI_NULL);
    underWayEnded_.wait_for(lock, kAbortRepeat);
  }
}

void UiPort::CheckInUse() const {
  if (stopping_) throw UsageFailure(resource() + " was released");
}

void UiPort::WatchEvents() {
  while (!stopping_) {
    nlohmann::json event;
    ViStatus waited = VI_SUCCESS;
    if (NextSerialEvent(get(), kEventWaitMs, event, &waited)) {
      Log(std::move(event));
    } else if (waited != VI_ERROR_TMO) {
      // A port whose device is gone fails every wait at once: it would spin.
      Log({{"event", "events ended"}, {"status", StatusName(waited)}});
      return;
    }
  }
}

void UiPort::Log(nlohmann::json entry) {
  if (!entry.contains("ms")) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    entry["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }
  std::lock_guard lock(logLock_);
  entry["seq"] = ++logEnd_;
  log_.push_back(std::move(entry));
  if (log_.size() > kLogEntries) log_.pop_front();
  logChanged_.notify_all();
}

std::uint64_t UiPort::LastEntry() {
  std::lock_guard lock(logLock_);
  return logEnd_;
}

std::vector<nlohmann::json> UiPort::EntriesAfter(std::uint64_t& seen,
                                                 std::chrono::milliseconds wait) {
  std::unique_lock lock(logLock_);
  logChanged_.wait_for(lock, wait, [&] { return stopping_ || logEnd_ > seen; });
  std::vector<nlohmann::json> entries;
  for (const nlohmann::json& entry : log_) {
    if (entry["seq"].get<std::uint64_t>() > seen) entries.push_back(entry);
  }
  seen = logEnd_;
  return entries;
}

nlohmann::json UiPort::Lines() const {
  nlohmann::json lines = {{"event", "lines"}};
  for (const auto& [name, id] : {std::pair{"cts", VI_ATTR_ASRL_CTS_STATE},
                                 {"dsr", VI_ATTR_ASRL_DSR_STATE},
                                 {"dcd", VI_ATTR_ASRL_DCD_STATE},
                                 {"ri", VI_ATTR_ASRL_RI_STATE}}) {
    ViInt16 state = VI_STATE_UNKNOWN;
    viGetAttribute(get(), id, &state);
    lines[name] = state == VI_STATE_ASSERTED     ? "asserted"
                  : state == VI_STATE_UNASSERTED ? "unasserted"
                                                 : "unknown";
  }
  return lines;
}

class UiPort::UnderWay {
 public:
  explicit UnderWay(UiPort& port) : port_(port) { Mark(true); }
  ~UnderWay() { Mark(false); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

 private:
  void Mark(bool underWay) {
    std::lock_guard lock(port_.underWayLock_);
    port_.underWay_ = underWay;
    port_.underWayEnded_.notify_all();
  }
  UiPort& port_;
};

std::string UiPort::Transfer(const std::function<std::string(Instrument&)>& transfer) {
  std::lock_guard lock(transfersLock_);
  // Marked before the look at stopping_: a Stop from then on waits for it.
  const UnderWay underWay(*this);
  CheckInUse();
  try {
    return transfer(instrument_);
  } catch (const VisaFailure& failure) {
    if (IsLineError(failure.status)) {
      Log({{"event", "line error"}, {"status", StatusName(failure.status)}});
    }
    throw;
  }
}

std::string UiPort::Write(const std::string& bytes) {
  return Transfer([&](Instrument& instrument) {
    instrument.Write(bytes);
    return std::string();
  });
}

std::string UiPort::Query(const std::string& command) {
  return Transfer([&](Instrument& instrument) {
    instrument.Write(command + Termchar());
    return instrument.ReadResponse();
  });
}

std::string UiPort::Termchar() const {
  AttributeValue termchar;
  Check(get(), ReadAttribute(get(), AttributeById(VI_ATTR_TERMCHAR), termchar),
        "reading the session's termination character", resource());
  return std::string(1, static_cast<char>(termchar.number));
}

void UiPort::Change(const std::function<void(ViSession)>& change) {
  std::lock_guard lock(transfersLock_);
  CheckInUse();
  change(get());
}

std::string UiPort::Read(std::size_t count) {
  return Transfer([&](Instrument& instrument) {
    return count == 0 ? instrument.ReadResponse() : instrument.ReadCount(count);
  });
}

}  // namespace tool
