// list, info, set and version: what there is and how it is set.
#include <link.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "attributes.h"
#include "commands.h"
#include "config_file.h"
#include "port_mappings.h"
#include "status_names.h"

namespace tool {

std::vector<std::string> FindResources(const ResourceManager& rm) {
  std::vector<std::string> names;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char name[256] = "";
  const ViStatus status = viFindRsrc(rm.get(), "?*", &list, &count, name);
  if (status >= VI_SUCCESS) {
    for (ViUInt32 i = 0; i < count; ++i) {
      if (i > 0 && viFindNext(list, name) < VI_SUCCESS) break;
      names.push_back(name);
    }
    viClose(list);
    return names;
  }
  if (status != VI_ERROR_NSUP_OPER) {
    if (status != VI_ERROR_RSRC_NFOUND) Check(rm.get(), status, "searching for resources");
    return names;
  }
  std::set<std::string> candidates;
  for (const ResourceRecord& record :
       ConfigFile(ConfigFile::DefaultPath(), ConfigFile::Access::kRead).Records()) {
    if (record.enabled == 1 && !record.name.empty()) candidates.insert(record.name);
  }
  for (const auto& [port, mapping] : OverlayPortMappings()) {
    candidates.insert("ASRL" + std::to_string(port) + "::INSTR");
  }
  for (const std::string& candidate : candidates) {
    ViUInt16 type = 0, number = 0;
    if (viParseRsrc(rm.get(), candidate.c_str(), &type, &number) >= VI_SUCCESS) {
      names.push_back(candidate);
    }
  }
  return names;
}

namespace {

// What an adapter on USB says of itself.
struct UsbIdentity {
  std::string vendorProduct;  // "0403:6001"
  std::string serial, product, manufacturer;
};

struct Found {
  std::string resource, instance, device, byId;
  std::optional<UsbIdentity> usb;
  std::string idn;
  std::string status;   // the failure's status name; "" for none
  std::string reason;   // the reason the library kept for it
  std::string leftOut;  // why the port is not listed; "" when it is
  ViUInt16 port = 0;    // n of ASRLn
};

// The text of a string attribute; "" when the session cannot give it.
std::string Text(ViSession vi, ViAttr id) {
  AttributeValue value;
  return ReadAttribute(vi, AttributeById(id), value) >= VI_SUCCESS ? value.text : std::string();
}

std::optional<UsbIdentity> ReadUsbIdentity(ViSession vi) {
  AttributeValue vendor, product;
  if (ReadAttribute(vi, AttributeById(TESSEL_ATTR_ASRL_USB_VENDOR_ID), vendor) < VI_SUCCESS ||
      ReadAttribute(vi, AttributeById(TESSEL_ATTR_ASRL_USB_PRODUCT_ID), product) < VI_SUCCESS) {
    return std::nullopt;
  }
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04llx:%04llx", vendor.number, product.number);
  return UsbIdentity{ids, Text(vi, TESSEL_ATTR_ASRL_USB_SERIAL_NUM),
                     Text(vi, TESSEL_ATTR_ASRL_USB_PRODUCT),
                     Text(vi, TESSEL_ATTR_ASRL_USB_MANUFACTURER)};
}

// Why a port whose open failed is not worth listing: one the user cannot
// use now.  A pseudo-terminal that is gone never comes back, so a mapping to
// it is stale; an adapter that is gone may be plugged in again.
std::string LeftOut(ViStatus status, const std::string& mapping) {
  switch (status) {
    case VI_ERROR_RSRC_BUSY:
      return "busy";
    case VI_ERROR_NPERMISSION:
      return "not permitted";
    case VI_ERROR_RSRC_NFOUND:
      return mapping.starts_with("/dev/pts/") ? "stale mapping" : "gone";
    default:
      return {};
  }
}

void NoteFailure(Found& found, const VisaFailure& failure) {
  found.status = StatusName(failure.status);
  found.reason = KeptReason(failure.description);
}

// A resource to look at: n of ASRLn, and how the registry maps the port
// (no device for none).
struct Candidate {
  std::string resource;
  ViUInt16 port;
  PortMapping mapping;
};

// A simulator's mapping outlives it when it is killed; its pty number may
// have come again for another program's terminal, which an open would
// take over.
bool OutlivedItsSimulator(const PortMapping& mapping) {
  return mapping.simulator != 0 && !ProcessHolds(mapping.simulator, mapping.device).value_or(true);
}

// What an open session of the port tells of it.
void DescribeSession(ViSession vi, Found& found) {
  found.instance = Text(vi, VI_ATTR_INTF_INST_NAME);
  if (const std::string device = Text(vi, TESSEL_ATTR_ASRL_DEVICE_PATH); !device.empty()) {
    found.device = device;
  }
  found.byId = Text(vi, TESSEL_ATTR_ASRL_DEVICE_BY_ID);
  found.usb = ReadUsbIdentity(vi);
}

Found Describe(const ResourceManager& rm, const Candidate& candidate, bool probe) {
  const auto& [resource, port, mapping] = candidate;
  Found found{resource, {}, mapping.device, {}, std::nullopt, {}, {}, {}, {}, port};
  if (OutlivedItsSimulator(mapping)) {
    found.leftOut = "stale mapping";
    found.reason = "tessel sim " + std::to_string(mapping.simulator) + " that made it has ended";
    return found;
  }
  LineOptions line;
  line.timeoutMs = 500;
  std::optional<Instrument> instrument;
  try {
    instrument.emplace(rm, resource, line);
  } catch (const VisaFailure& failure) {
    NoteFailure(found, failure);
    found.leftOut = LeftOut(failure.status, mapping.device);
    return found;
  }
  DescribeSession(instrument->get(), found);
  try {
    if (probe) found.idn = instrument->Query("*IDN?");
  } catch (const VisaFailure& failure) {
    NoteFailure(found, failure);
  }
  return found;
}

// What the search finds, and the ports the registry maps that it did not
// find (a device that is gone, one the user may not open): each with the
// device it is mapped to.
std::vector<Candidate> Candidates(const ResourceManager& rm) {
  const std::map<int, PortMapping> mappings = OverlayPortMappings();
  std::vector<Candidate> candidates;
  for (const std::string& name : FindResources(rm)) {
    ViUInt16 type = 0, number = 0;
    viParseRsrc(rm.get(), name.c_str(), &type, &number);
    const auto mapped = mappings.find(number);
    candidates.push_back({name, number, mapped == mappings.end() ? PortMapping{} : mapped->second});
  }
  for (const auto& [port, mapping] : mappings) {
    const auto number = static_cast<ViUInt16>(port);
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const Candidate& candidate) { return candidate.port == number; })) {
      candidates.push_back({"ASRL" + std::to_string(port) + "::INSTR", number, mapping});
    }
  }
  return candidates;
}

nlohmann::json ToJson(const Found& found, bool probe) {
  nlohmann::json entry = {{"resource", found.resource},
                          {"instance", found.instance},
                          {"device", found.device},
                          {"by_id", found.byId},
                          {"usb", nullptr},
                          {"error", found.status},
                          {"reason", found.reason},
                          {"left_out", found.leftOut}};
  if (found.usb) {
    entry["usb"] = {{"vendor_product", found.usb->vendorProduct},
                    {"serial", found.usb->serial},
                    {"product", found.usb->product},
                    {"manufacturer", found.usb->manufacturer}};
  }
  if (probe) entry["idn"] = found.idn;
  return entry;
}

// As pyserial's list_ports -v shows a port: what it is, then where it is.
void PrintFound(const Found& found, bool probe) {
  std::string line = found.resource + "  ";
  if (!found.leftOut.empty()) {
    line += "not listed: " + found.leftOut;
  } else {
    line += found.instance.empty() ? "-" : found.instance;
  }
  if (!found.status.empty() || !found.reason.empty()) {
    const std::string colon = found.status.empty() || found.reason.empty() ? "" : ": ";
    line += "  (" + found.status + colon + found.reason + ")";
  } else if (probe) {
    line += "  " + (found.idn.empty() ? "no answer" : found.idn);
  }
  std::printf("%s\n", line.c_str());
  if (!found.device.empty()) std::printf("    device  %s\n", found.device.c_str());
  if (!found.byId.empty()) std::printf("    by-id   %s\n", found.byId.c_str());
  if (found.usb) {
    std::string usb = found.usb->vendorProduct;
    if (!found.usb->serial.empty()) usb += "  serial " + found.usb->serial;
    for (const std::string& word : {found.usb->manufacturer, found.usb->product}) {
      if (!word.empty()) usb += "  " + word;
    }
    std::printf("    usb     %s\n", usb.c_str());
  }
  if (found.leftOut == "stale mapping") {
    std::printf(
        "    the pseudo-terminal ended with the program that made it (a simulator that was "
        "killed?): tessel config unmap COM%u\n",
        static_cast<unsigned>(found.port));
  }
}

// "2 more ports not listed (1 busy, 1 not permitted): tessel list --all".
std::string LeftOutSummary(const std::vector<Found>& found) {
  std::map<std::string, int> counts;
  int total = 0;
  for (const Found& port : found) {
    if (port.leftOut.empty()) continue;
    ++counts[port.leftOut];
    ++total;
  }
  std::string kinds;
  for (const char* kind : {"busy", "not permitted", "gone", "stale mapping"}) {
    if (counts[kind] == 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(counts[kind]) + " " + kind;
  }
  return std::to_string(total) + " more port" + (total == 1 ? "" : "s") + " not listed (" + kinds +
         "): tessel list --all";
}

}  // namespace

nlohmann::json DescribeResources(const ResourceManager& rm,
                                 const std::map<std::string, ViSession>& held) {
  nlohmann::json results = nlohmann::json::array();
  for (const Candidate& candidate : Candidates(rm)) {
    const auto session = held.find(candidate.resource);
    Found found;
    if (session != held.end()) {
      found.resource = candidate.resource;
      found.device = candidate.mapping.device;
      found.port = candidate.port;
      DescribeSession(session->second, found);
    } else {
      found = Describe(rm, candidate, false);
    }
    nlohmann::json entry = ToJson(found, false);
    entry["held_here"] = session != held.end();
    if (found.leftOut == "busy") entry["holders"] = PortHolders(found.resource);
    results.push_back(entry);
  }
  return results;
}

namespace {

constexpr const char* kNothingFound =
    "no serial ports found: a USB adapter appears as /dev/ttyUSBn or /dev/ttyACMn when it is "
    "plugged in (`dmesg` tells), an onboard port as /dev/ttySn; a device of another name becomes "
    "a port through a mapping \"COMn\"=\"/dev/DEVICE\" in the registry file (see tessel(1))";

}  // namespace

void AddListCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "list", "the ports there are: instance names, device files, by-id links, USB identities");
  auto probe = std::make_shared<bool>(false);
  auto all = std::make_shared<bool>(false);
  command->add_flag("--probe", *probe, "ask each one *IDN? and show the answer");
  command->add_flag("--all", *all,
                    "also the ports that cannot be used now (busy, not permitted, gone), "
                    "with the reason");
  command->callback([&context, &run, probe, all] {
    run = [&context, probe, all] {
      ResourceManager rm;
      std::vector<Found> found;
      for (const Candidate& candidate : Candidates(rm)) {
        found.push_back(Describe(rm, candidate, *probe));
      }
      if (context.json) {
        nlohmann::json results = nlohmann::json::array();
        for (const Found& port : found) results.push_back(ToJson(port, *probe));
        PrintJson(results);
        return 0;
      }
      for (const Found& port : found) {
        if (*all || port.leftOut.empty()) PrintFound(port, *probe);
      }
      const bool anyLeftOut = std::any_of(found.begin(), found.end(),
                                          [](const Found& port) { return !port.leftOut.empty(); });
      if (found.empty()) {
        std::fprintf(stderr, "%s\n", kNothingFound);
      } else if (anyLeftOut && !*all) {
        std::fprintf(stderr, "%s\n", LeftOutSummary(found).c_str());
      }
      return 0;
    };
  });
}

std::vector<AttributeRow> ReadAttributes(ViSession vi) {
  std::vector<AttributeRow> rows;
  for (const Attribute& attribute : Attributes()) {
    AttributeValue value;
    if (ReadAttribute(vi, attribute, value) < VI_SUCCESS) continue;
    if (attribute.kind == Kind::String) {
      rows.push_back({attribute.constant, value.text, {}});
    } else {
      rows.push_back({attribute.constant, FormatNumber(attribute, value.number),
                      ValueNames(attribute, value.number)});
    }
  }
  return rows;
}

std::string LineSettings(ViSession vi) {
  const std::vector<AttributeRow> rows = ReadAttributes(vi);
  const auto field = [&rows](const char* name) {
    for (const AttributeRow& row : rows) {
      if (row.name == name) return row.names.empty() ? row.value : row.names;
    }
    return std::string("?");
  };
  return field("VI_ATTR_ASRL_BAUD") + " baud, " + field("VI_ATTR_ASRL_DATA_BITS") +
         " data bits, parity " + field("VI_ATTR_ASRL_PARITY") + ", stop bits " +
         field("VI_ATTR_ASRL_STOP_BITS") + ", flow " + field("VI_ATTR_ASRL_FLOW_CNTRL");
}

void PrintAttributes(const Context& context, const std::vector<AttributeRow>& rows) {
  if (context.json) {
    nlohmann::json result = nlohmann::json::object();
    for (const AttributeRow& row : rows) {
      result[row.name] = {{"value", row.value}, {"name", row.names}};
    }
    PrintJson(result);
    return;
  }
  std::size_t width = 0;
  for (const AttributeRow& row : rows) width = std::max(width, row.name.size());
  for (const AttributeRow& row : rows) {
    std::printf("%-*s  %s%s\n", static_cast<int>(width), row.name.c_str(), row.value.c_str(),
                row.names.empty() ? "" : ("  (" + row.names + ")").c_str());
  }
}

void AddInfoCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand("info", "every readable attribute of a resource, as a table");
  auto resource = std::make_shared<std::string>();
  command->add_option("RSRC", *resource, "resource name, e.g. ASRL1::INSTR")->required();
  command->callback([&context, &run, resource] {
    run = [&context, resource] {
      ResourceManager rm;
      Instrument instrument(rm, *resource, LineOptions{});
      PrintAttributes(context, ReadAttributes(instrument.get()));
      return 0;
    };
  });
}

void SetAttribute(const Context& context, ViSession vi, const std::string& assignment,
                  const std::string& resource) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw UsageFailure("not ATTR=VALUE: " + assignment);
  const std::string name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
  const Attribute* attribute = FindAttribute(name);
  if (!attribute) {
    throw UsageFailure("no such attribute: " + name +
                       (context.shell ? " (info lists them)" : " (`tessel info` lists them)"));
  }
  const auto value = ParseValue(*attribute, text);
  if (!value || attribute->kind == Kind::String) {
    throw UsageFailure(std::string("not a value of ") + attribute->constant + ": " + text);
  }
  Check(vi, viSetAttribute(vi, attribute->id, static_cast<ViAttrState>(*value)),
        std::string("setting ") + attribute->constant, resource);
}

namespace {

// What a resource's record keeps of a port's settings: where its opens
// with VI_LOAD_CONFIG start.
constexpr ViAttr kRecordAttributes[] = {VI_ATTR_ASRL_BAUD, VI_ATTR_ASRL_DATA_BITS,
                                        VI_ATTR_ASRL_PARITY, VI_ATTR_ASRL_STOP_BITS,
                                        VI_ATTR_ASRL_FLOW_CNTRL};

// Before anything is set: --save of a setting no record keeps would be a
// promise broken at the next open.
void CheckKeptInRecord(const std::vector<std::string>& assignments) {
  for (const std::string& assignment : assignments) {
    const Attribute* attribute = FindAttribute(assignment.substr(0, assignment.find('=')));
    if (attribute && std::find(std::begin(kRecordAttributes), std::end(kRecordAttributes),
                               attribute->id) == std::end(kRecordAttributes)) {
      throw UsageFailure(std::string("--save: a record keeps the baud rate, data bits, parity, "
                                     "stop bits and flow control; ") +
                         attribute->constant + " lasts for one session");
    }
  }
}

}  // namespace

std::string SaveLineSettings(ViSession vi, const std::string& resource) {
  ViUInt16 port = 0;
  Check(vi, viGetAttribute(vi, VI_ATTR_INTF_NUM, &port), "reading the port number", resource);
  ConfigFile file(ConfigFile::DefaultPath(), ConfigFile::Access::kEdit);
  const std::string name = "ASRL" + std::to_string(port) + "::INSTR";
  ResourceRecord record = file.FindRecord(name).value_or(ResourceRecord{});
  record.name = name;
  if (record.systemName.empty()) record.systemName = "COM" + std::to_string(port);
  const auto read = [&](ViAttr id) {
    AttributeValue value;
    Check(vi, ReadAttribute(vi, AttributeById(id), value), "reading the settings to save",
          resource);
    return static_cast<unsigned>(value.number);
  };
  record.baud = read(VI_ATTR_ASRL_BAUD);
  record.dataBits = read(VI_ATTR_ASRL_DATA_BITS);
  record.parity = read(VI_ATTR_ASRL_PARITY);
  record.stopBits = read(VI_ATTR_ASRL_STOP_BITS);
  record.flow = read(VI_ATTR_ASRL_FLOW_CNTRL);
  file.PutRecord(record);
  file.Save();
  return file.path();
}

void AddSetCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "set",
      "sets attributes by name or number, values by number or name, then shows them; they last "
      "for this session, or with --save for every open of the port");
  auto resource = std::make_shared<std::string>();
  auto assignments = std::make_shared<std::vector<std::string>>();
  auto save = std::make_shared<bool>(false);
  command->add_option("RSRC", *resource, "resource name")->required();
  command
      ->add_option("ATTR=VALUE", *assignments, "e.g. ASRL_PARITY=even BAUD=115200 0x3FFF001A=500")
      ->required();
  command->add_flag("--save", *save,
                    "keep the line settings (baud rate, data bits, parity, stop bits, flow "
                    "control) in the resource's record, where the port's opens start");
  command->callback([&context, &run, resource, assignments, save] {
    run = [&context, resource, assignments, save] {
      if (*save) CheckKeptInRecord(*assignments);
      ResourceManager rm;
      Instrument instrument(rm, *resource, LineOptions{});
      std::vector<AttributeRow> shown;
      for (const std::string& assignment : *assignments) {
        SetAttribute(context, instrument.get(), assignment, *resource);
        const Attribute& attribute = *FindAttribute(assignment.substr(0, assignment.find('=')));
        AttributeValue value;
        Check(instrument.get(), ReadAttribute(instrument.get(), attribute, value),
              "reading it back", *resource);
        shown.push_back({attribute.constant, FormatNumber(attribute, value.number),
                         ValueNames(attribute, value.number)});
      }
      const std::string savedIn = *save ? SaveLineSettings(instrument.get(), *resource) : "";
      PrintAttributes(context, shown);
      if (context.json) return 0;
      if (*save) {
        std::fprintf(stderr,
                     "saved in the record of %s in %s: the port's opens start from them "
                     "(a program's with VI_LOAD_CONFIG; PyVISA: access_mode=4)\n",
                     resource->c_str(), savedIn.c_str());
      } else {
        std::fprintf(stderr,
                     "these settings lasted for this session only; --save keeps the line "
                     "settings in the resource's record\n");
      }
      return 0;
    };
  });
}

namespace {

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        if (info->dlpi_name && *info->dlpi_name) {
          static_cast<std::vector<std::string>*>(found)->push_back(
              std::filesystem::path(info->dlpi_name).lexically_normal().string());
        }
        return 0;
      },
      &objects);
  return objects;
}

std::string Version(ViUInt32 version) {
  return std::to_string(version >> 20) + "." + std::to_string((version >> 8) & 0xFFF) + "." +
         std::to_string(version & 0xFF);
}

}  // namespace

void AddVersionCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand("version", "the tool's and the library's versions");
  auto verbose = std::make_shared<bool>(false);
  command->add_flag("--verbose,-v", *verbose, "also the modules the library loaded");
  command->callback([&context, &run, verbose] {
    run = [&context, verbose] {
      const std::vector<std::string> before = LoadedObjects();
      ResourceManager rm;
      ViUInt32 implementation = 0, visaVersion = 0;
      char maker[256] = "";
      viGetAttribute(rm.get(), VI_ATTR_RSRC_IMPL_VERSION, &implementation);
      viGetAttribute(rm.get(), VI_ATTR_RSRC_SPEC_VERSION, &visaVersion);
      viGetAttribute(rm.get(), VI_ATTR_RSRC_MANF_NAME, maker);
      std::vector<std::string> loaded, library;
      for (const std::string& object : LoadedObjects()) {
        if (std::find(before.begin(), before.end(), object) == before.end())
          loaded.push_back(object);
        if (object.find("libvisa.so") != std::string::npos) library.push_back(object);
      }
      if (context.json) {
        nlohmann::json result = {{"tool", TESSEL_VERSION},
                                 {"library", Version(implementation)},
                                 {"maker", maker},
                                 {"visa", Version(visaVersion)}};
        if (*verbose) result["modules"] = library, result["loaded"] = loaded;
        PrintJson(result);
        return 0;
      }
      std::printf("tessel %s\n%s VISA library %s (VISA %s)\n", TESSEL_VERSION, maker,
                  Version(implementation).c_str(), Version(visaVersion).c_str());
      if (*verbose) {
        for (const std::string& object : library) std::printf("library %s\n", object.c_str());
        for (const std::string& object : loaded) std::printf("loaded %s\n", object.c_str());
      }
      return 0;
    };
  });
}

}  // namespace tool
