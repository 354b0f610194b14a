// Finding the ports present and bringing the configuration's resource
// records in step with them.  Records are only ever added, except that a
// record that follows a USB adapter learns the adapter's new system name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/record_writer.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"

namespace {

bool SameName(const std::string& a, const char* b) {
  return vcoreStrEqual(a.c_str(), b) == 1;
}

ViUInt16 SlotState(ViUInt16 port) {
  return LoadSlotField(sharedPorts->slots[port].slotState);
}

// The first number from `start` up to 256 that no record has; 0 when none.
ViUInt16 FirstFreeFrom(long start) {
  for (long n = std::max(start, 1L); n <= kMaxPort; ++n) {
    if (SlotState(static_cast<ViUInt16>(n)) == kSlotNoRecord) return static_cast<ViUInt16>(n);
  }
  return 0;
}

constexpr ViUInt16 kNoRecordIndexLeft = 0xFFFF;

// One synchronisation: the ports found, the record count as it grows, and
// the numbers listed.
class ResourceSync {
 public:
  ResourceSync(PortPlatform& platform, FoundPortList& found, std::vector<ViUInt16>& numbers,
               bool identitiesKnown)
      : platform_(platform), found_(found), numbers_(numbers), identitiesKnown_(identitiesKnown) {
    ReadRsrcU16("NumOfResources", 0, &count_);
    followed_.assign(count_, false);
  }

  void Run() {
    ClaimFixedRecords();
    FollowAdapters();
    ClaimBySystemName();
    AddUnderOwnNumbers();
    AddUnderAllocatedNumbers();
    std::sort(numbers_.begin(), numbers_.end());
  }

 private:
  // A fixed record takes the first port of its system name; when that is
  // gone or taken, its device counts as present if it opens or is busy.
  void ClaimFixedRecords() {
    unsigned passed = 0;
    for (ViUInt16 p = 1; p <= kMaxPort && passed < count_; ++p) {
      const ViUInt16 state = SlotState(p);
      if (state == kSlotNoRecord) continue;
      ++passed;
      if (state != kSlotEnabled) continue;
      const ViUInt16 index = LoadSlotField(sharedPorts->slots[p].configIndex);
      ViUInt16 isStatic = 0;
      ReadRsrcIndexedU16("Static", index, 0, &isStatic);
      if (isStatic == 0) continue;
      char systemName[256];
      ReadRsrcIndexedStr("SystemName", index, "", systemName);
      auto first = std::find_if(found_.begin(), found_.end(), [&](const FoundPort& port) {
        return SameName(port.name, systemName);
      });
      if (first != found_.end() && first->unclaimed) {
        first->unclaimed = 0;
        numbers_.push_back(p);
      } else if (DeviceAnswers(p, systemName)) {
        numbers_.push_back(p);
      }
    }
  }

  bool DeviceAnswers(ViUInt16 port, const char* systemName) {
    w32::HANDLE handle = nullptr;
    const ViStatus status = platform_.OpenDevice(port, systemName, &handle, nullptr);
    if (status == VI_SUCCESS) platform_.CloseDevice(handle);
    return status == VI_SUCCESS || status == VI_ERROR_RSRC_BUSY;
  }

  // A dynamic record made for an adapter takes that adapter's port under
  // whatever name it has now, and keeps its number and settings.
  void FollowAdapters() {
    for (unsigned i = 0; i < count_; ++i) {
      const auto index = static_cast<ViUInt16>(i);
      char hardwareId[256];
      ReadRsrcIndexedStr("HardwareId", index, "", hardwareId);
      if (hardwareId[0] == '\0' || IsFixed(index)) continue;
      auto port = std::find_if(found_.begin(), found_.end(), [&](const FoundPort& candidate) {
        return candidate.unclaimed && candidate.hardwareId == hardwareId;
      });
      if (port == found_.end()) continue;
      port->unclaimed = 0;
      followed_[i] = true;
      char systemName[256];
      ReadRsrcIndexedStr("SystemName", index, "", systemName);
      // Under its old name the record would open whatever port has that name
      // now: listed only once it names the adapter's port.
      if (port->name != systemName &&
          !WriteRecordSystemName(index, port->name.c_str(), hardwareId)) {
        continue;
      }
      ListIfOpenable(index);
    }
  }

  // Every other record takes the first free port of its system name.  A
  // record made for an adapter takes no other adapter's port, nor one of no
  // known adapter, unless the system cannot tell adapters apart now.
  void ClaimBySystemName() {
    for (unsigned i = 0; i < count_; ++i) {
      if (followed_[i]) continue;
      const auto index = static_cast<ViUInt16>(i);
      char systemName[256];
      char hardwareId[256];
      ReadRsrcIndexedStr("SystemName", index, "", systemName);
      ReadRsrcIndexedStr("HardwareId", index, "", hardwareId);
      if (identitiesKnown_ && hardwareId[0] != '\0') continue;
      auto port = std::find_if(found_.begin(), found_.end(), [&](const FoundPort& candidate) {
        return candidate.unclaimed && SameName(candidate.name, systemName);
      });
      if (port == found_.end()) continue;
      port->unclaimed = 0;
      ListIfOpenable(index);
    }
  }

  bool IsFixed(ViUInt16 index) {
    ViUInt16 isStatic = 0;
    ReadRsrcIndexedU16("Static", index, 0, &isStatic);
    return isStatic != 0;
  }

  // A disabled or fixed record claims its port without listing it; a listed
  // dynamic record's number comes from its name alone, and a name whose
  // number no port has lists nothing.
  void ListIfOpenable(ViUInt16 index) {
    char name[256];
    ReadRsrcIndexedStr("Name", index, "", name);
    ViUInt16 enabled = 1;
    ReadRsrcIndexedU16("Enabled", index, 1, &enabled);
    unsigned number = 0;
    if (!IsFixed(index) && enabled != 0 && std::sscanf(name, "ASRL%u::INSTR", &number) == 1 &&
        number >= 1 && number <= kMaxPort) {
      numbers_.push_back(static_cast<ViUInt16>(number));
    }
  }

  // A port whose COM number no record has gets a record under that number.
  void AddUnderOwnNumbers() {
    for (FoundPort& port : found_) {
      if (!port.unclaimed) continue;
      ViUInt16 n = 0;
      const ViStatus status = platform_.ParsePortName(port.name.c_str(), &n);
      if (status == VI_ERROR_NSUP_OPER) return;
      if (status < VI_SUCCESS || n < 1 || n > kMaxPort || SlotState(n) != kSlotNoRecord) continue;
      // Without its record, ASRLn still opens \\.\COMn, which is this port
      // only when that is its name.
      char ownName[32];
      const bool opensWithoutRecord =
          platform_.FormatPortName(n, ownName) == VI_SUCCESS && SameName(port.name, ownName);
      AddRecord(port, n, false, opensWithoutRecord);
    }
  }

  // The remaining ports get the first free number from a start that their
  // names suggest, in the order they were found.
  void AddUnderAllocatedNumbers() {
    long last = 0;
    for (FoundPort& port : found_) {
      if (!port.unclaimed) continue;
      int c = 0;
      long start;
      bool parallel = false;
      if (std::sscanf(port.name.c_str(), "COM%d", &c) == 1) {
        if (c >= 1 && c <= kMaxPort && SlotState(static_cast<ViUInt16>(c)) == kSlotNoRecord) {
          start = c;
        } else {
          start = c >= 0 && c <= 2 ? c + 1L : 3L;
        }
      } else if (std::sscanf(port.name.c_str(), "LPT%d", &c) == 1) {
        start = c + 9L;
        parallel = true;
      } else {
        start = ++last;
      }
      if (start > kMaxPort) continue;
      const ViUInt16 n = FirstFreeFrom(start);
      if (n == 0) continue;
      if (!parallel && n > last) last = n;
      AddRecord(port, n, parallel, false);
    }
  }

  // The new record of `port` under number n.  Its number is listed when the
  // record reached the file, or when ASRLn reaches the port without it.
  void AddRecord(FoundPort& port, ViUInt16 n, bool parallel, bool opensWithoutRecord) {
    StoreSlotField(sharedPorts->slots[n].slotState, kSlotEnabled);
    StoreSlotField(sharedPorts->slots[n].configIndex, count_);
    ViUInt32 baud = 9600;
    ViUInt16 dataBits = 8, stopBits = VI_ASRL_STOP_ONE, parity = VI_ASRL_PAR_NONE,
             flow = VI_ASRL_FLOW_NONE;
    if (!parallel) {
      platform_.GetDefaultLineSettings(port.name.c_str(), &baud, &dataBits, &stopBits, &parity,
                                       &flow);
    }
    // A count at its limit has no index left for one more record; its
    // successor would be a count of 0, which loses every record.
    const bool written =
        count_ != kNoRecordIndexLeft &&
        WriteResourceRecord(CanonicalRsrcName(n).c_str(), port.name.c_str(), 1, 0, baud, dataBits,
                            stopBits, parity, flow, count_, port.hardwareId.c_str());
    port.unclaimed = 0;
    if (written) {
      ++count_;
    } else {
      // The number stays taken for this search; no record stands behind it.
      StoreSlotField(sharedPorts->slots[n].configIndex, kNoConfigIndex);
    }
    if (written || opensWithoutRecord) numbers_.push_back(n);
  }

  PortPlatform& platform_;
  FoundPortList& found_;
  std::vector<ViUInt16>& numbers_;
  ViUInt16 count_ = 0;
  const bool identitiesKnown_;
  std::vector<bool> followed_;  // records that took their adapter's port
};

}  // namespace

// A machine without a serial port of its own (a virtual machine, a board
// whose only UART is its console) still has the devices its fixed records
// name, and the ports found before a search failed are still there: the
// records are brought in step with whatever was found.
ViStatus PortPlatform::SyncResources(std::vector<ViUInt16>& portNumbers) {
  FoundPortList found;
  ViStatus status = EnumerateSystemPorts(found);
  if (status == VI_ERROR_NSUP_OPER) status = ProbePorts(found);
  const bool identitiesKnown = ReadHardwareIds(found);
  ResourceSync(*this, found, portNumbers, identitiesKnown).Run();
  return status < VI_SUCCESS && portNumbers.empty() ? status : VI_SUCCESS;
}

namespace {

// The system names of the disabled records, each of which stops one probe.
std::vector<std::string> DisabledNames() {
  std::vector<std::string> names;
  for (ViUInt16 p = 1; p <= kMaxPort; ++p) {
    char name[256];
    if (SlotState(p) == kSlotDisabled && GetConfiguredSystemName(p, name) == VI_SUCCESS) {
      names.emplace_back(name);
    }
  }
  return names;
}

bool TakeDisabled(std::vector<std::string>& disabled, const char* name) {
  auto match = std::find_if(disabled.begin(), disabled.end(),
                            [&](const std::string& d) { return SameName(d, name); });
  if (match == disabled.end()) return false;
  disabled.erase(match);
  return true;
}

}  // namespace

ViStatus PortPlatform::ProbePorts(FoundPortList& foundPorts) {
  std::vector<std::string> disabled = DisabledNames();
  const std::size_t before = foundPorts.size();
  const auto probe = [&](ViUInt16 number, const char* name) {
    if (TakeDisabled(disabled, name)) return;
    w32::HANDLE handle = nullptr;
    const ViStatus status = OpenDevice(number, name, &handle, nullptr);
    if (status == VI_SUCCESS) CloseDevice(handle);
    if (status == VI_SUCCESS || status == VI_ERROR_RSRC_BUSY)
      foundPorts.push_back(FoundPort{name, 1, ""});
  };
  for (ViUInt16 n = 1; n <= kMaxPort; ++n) {
    char name[32];
    if (FormatPortName(n, name) < VI_SUCCESS) break;
    probe(n, name);
  }
  for (int m = 1; m <= 4; ++m) {
    char name[8];
    std::snprintf(name, sizeof name, "LPT%d", m);
    // The name is not empty, so the number plays no part in the path.
    probe(kMaxPort, name);
  }
  return foundPorts.size() > before ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

ViStatus PortPlatform::EnumerateSystemPorts(FoundPortList&) {
  return VI_ERROR_NSUP_OPER;
}

bool PortPlatform::ReadHardwareIds(FoundPortList&) {
  return false;
}
