// The resource search against a core whose matching the tests decide: the
// expressions refused outright, the names offered, and how the core's
// answers shape the list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frame/plugin_state.h"
#include "frame/sesn_base.h"
#include "platform/port_platform.h"
#include "resources/discovery.h"
#include "resources/resource_manager_ops.h"
#include "test_plugin_fixture.h"

namespace {

using Statuses = std::map<std::string, ViStatus>;

// The core's side of one search, as the test sets it.
struct Script {
  Statuses nameStatus;  // names not listed match
  // When set, MatchName reports that the expression has an attribute part, and the search then has
  // to ask MatchAttrs about each name that matched.
  bool attributePart;
  Statuses attrStatus;  // names not listed match
  ViStatus addStatus;
};

// What the plug-in asked of the core.
struct CoreAnswers {
  Script script{{}, false, {}, VI_SUCCESS};
  std::vector<std::string> added;
  std::vector<std::string> attrsAsked;
  VcoreAttrCallback callback = nullptr;
};
// Global because the overrides are plain functions that get no pointer to the test. It outlasts a
// single test and has to be reset before each search that is checked.
CoreAnswers answers;

// The attribute flag is set on refusals too, so the search must look at the returned status before
// it acts on the flag.
ViStatus MatchName(CoreSessionRecord*, const char*, const char* name, ViUInt16* testAttributes) {
  *testAttributes = answers.script.attributePart ? 1 : 0;
  const auto found = answers.script.nameStatus.find(name);
  return found == answers.script.nameStatus.end() ? VI_SUCCESS : found->second;
}

// The name is recorded before the answer is looked up, so attrsAsked also holds the names that
// were refused.
ViStatus MatchAttrs(CoreSessionRecord*, const char*, const char* name, VcoreAttrCallback callback,
                    void*) {
  answers.attrsAsked.emplace_back(name);
  answers.callback = callback;
  const auto found = answers.script.attrStatus.find(name);
  return found == answers.script.attrStatus.end() ? VI_SUCCESS : found->second;
}

// Records the name even when the scripted status is a failure. That is why the failed addition
// below still expects ASRL1::INSTR in the list.
ViStatus ListAdd(ViFindList, const char* name, void*) {
  answers.added.emplace_back(name);
  return answers.script.addStatus;
}

// The ports a search finds, without a system behind them.
class ListedPorts : public Win32PortPlatform {
 public:
  explicit ListedPorts(std::vector<ViUInt16> numbers) : numbers_(std::move(numbers)) {}
  // An empty list answers VI_ERROR_RSRC_NFOUND, which becomes the result of the whole search in
  // the "no ports" case.
  ViStatus SyncResources(std::vector<ViUInt16>& portNumbers) override {
    ++syncs;
    portNumbers = numbers_;
    return numbers_.empty() ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS;
  }
  // Static because Find replaces the platform object on each call; a member counter would be lost
  // with the old object.
  static inline int syncs = 0;

 private:
  std::vector<ViUInt16> numbers_;
};

class Discovery : public PluginTest {
 protected:
  Discovery() {
    answers = CoreAnswers{};
    ListedPorts::syncs = 0;
    core_.Override(kVcoreFindMatchName, &MatchName);
    core_.Override(kVcoreFindMatchAttrs, &MatchAttrs);
    core_.Override(kVcoreFindListAdd, &ListAdd);
  }

  // Installs a new platform for each search and passes null for the last two outputs, so the
  // search must work without them.
  ViStatus Find(const char* expression, std::vector<ViUInt16> ports) {
    portPlatform.reset(new ListedPorts(std::move(ports)));
    ViFindList list = 42;
    return rsrc::viFindRsrc(nullptr, expression, &list, nullptr, nullptr);
  }
};

TEST_F(Discovery, ExpressionsOfOtherInterfacesAreRefusedWithoutASearch) {
  for (const char* expression :
       {"GPIB-VXI?*INSTR", "GPIB-VXI?*MEMACC", "GPIB[0-9]*::?*INSTR", "GPIB?*INSTR", "VXI?*INSTR",
        "VXI?*MEMACC", "?*VXI[0-9]*::?*INSTR", "?*VXI[0-9]*::?*MEMACC", "?*MEMACC", "PXI?*INSTR",
        "?*PXI[0-9]*::?*INSTR"}) {
    SCOPED_TRACE(expression);
    // A port is present, so the not-found result comes from the expression and not from an empty
    // port list. The sync count of 0 confirms that the ports were never asked.
    EXPECT_EQ(Find(expression, {1}), VI_ERROR_RSRC_NFOUND);
  }
  EXPECT_EQ(ListedPorts::syncs, 0);
  EXPECT_TRUE(answers.added.empty());
  // The counterpart: a serial expression with the same port does reach the platform, exactly once.
  EXPECT_EQ(Find("?*INSTR", {1}), VI_SUCCESS);
  EXPECT_EQ(ListedPorts::syncs, 1);
}

TEST_F(Discovery, TheCoreDecidesNameByName) {
  struct Case {
    const char* what;
    std::vector<ViUInt16> ports;
    Script script;
    ViStatus status;
    std::vector<std::string> added;
    std::vector<std::string> attrsAsked;
  };
  // A refusal with VI_ERROR_RSRC_NFOUND only skips a name, while another error stops the search.
  // With ports 1, 3 and 5 and an invalid expression reported at 3, ASRL1 stays added and 5 is
  // never offered. In the attribute case ASRL3 fails on its name, so only ASRL1 and ASRL12 reach
  // the attribute match. If no name matches, the result is still VI_SUCCESS.
  const std::vector<Case> cases = {
      {"one of two names matches; the result is the addition's",
       {1, 3},
       {{{"ASRL3::INSTR", VI_ERROR_RSRC_NFOUND}}, false, {}, VI_SUCCESS_MAX_CNT},
       VI_SUCCESS_MAX_CNT,
       {"ASRL1::INSTR"},
       {}},
      {"no name matches",
       {1, 3},
       {{{"ASRL1::INSTR", VI_ERROR_RSRC_NFOUND}, {"ASRL3::INSTR", VI_ERROR_RSRC_NFOUND}},
        false,
        {},
        VI_SUCCESS},
       VI_SUCCESS,
       {},
       {}},
      {"the attribute part refuses a name",
       {1, 3, 12},
       {{{"ASRL3::INSTR", VI_ERROR_RSRC_NFOUND}},
        true,
        {{"ASRL12::INSTR", VI_ERROR_RSRC_NFOUND}},
        VI_SUCCESS},
       VI_SUCCESS,
       {"ASRL1::INSTR"},
       {"ASRL1::INSTR", "ASRL12::INSTR"}},
      {"a failed match ends the search, keeping what was added",
       {1, 3, 5},
       {{{"ASRL3::INSTR", VI_ERROR_INV_EXPR}}, false, {}, VI_SUCCESS},
       VI_ERROR_INV_EXPR,
       {"ASRL1::INSTR"},
       {}},
      {"a failed attribute match ends the search",
       {1, 3},
       {{}, true, {{"ASRL1::INSTR", VI_ERROR_SYSTEM_ERROR}}, VI_SUCCESS},
       VI_ERROR_SYSTEM_ERROR,
       {},
       {"ASRL1::INSTR"}},
      {"a failed addition ends the search",
       {1, 3},
       {{}, false, {}, VI_ERROR_ALLOC},
       VI_ERROR_ALLOC,
       {"ASRL1::INSTR"},
       {}},
      {"no ports", {}, {{}, false, {}, VI_SUCCESS}, VI_ERROR_RSRC_NFOUND, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's recordings first; the script is part of the same object and has
    // to be set afterwards.
    answers = CoreAnswers{};
    answers.script = c.script;
    EXPECT_EQ(Find("?*INSTR", c.ports), c.status);
    EXPECT_EQ(answers.added, c.added);
    EXPECT_EQ(answers.attrsAsked, c.attrsAsked);
    // The callback is recorded only by MatchAttrs, so it stays null in cases that never ask about
    // attributes.
    if (!c.attrsAsked.empty()) {
      EXPECT_EQ(answers.callback, &FindAttributeCallback);
    }
  }
}

TEST_F(Discovery, CandidatesAreThePortsNamesInTheirOrder) {
  // As text, "ASRL10" would sort before "ASRL2", so these numbers show that the platform's order
  // is kept.
  portPlatform.reset(new ListedPorts({2, 10, 256}));
  std::vector<std::string> names;
  EXPECT_EQ(ListCandidateNames("ASRL?*INSTR", names), VI_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"ASRL2::INSTR", "ASRL10::INSTR", "ASRL256::INSTR"}));
}

TEST(FindAttributeCallback, AsksTheRecordsSessionObject) {
  struct Session : SesnBase {
    ViStatus LookupAttribute(const char* name, ViUInt16* found, ViUInt16* typeCode,
                             ViUInt32* attrId, void* unused) override {
      asked = name;
      *found = 1;
      *typeCode = 6;
      *attrId = VI_ATTR_ASRL_BAUD;
      given = unused;
      // A success code other than VI_SUCCESS shows that the callback passes the session's own
      // status through unchanged.
      return VI_SUCCESS_MAX_CNT;
    }
    std::string asked;
    void* given = nullptr;
  } session;
  CoreSessionRecord record{};
  record.sessionObject = &session;
  ViUInt16 found = 0, typeCode = 0;
  ViUInt32 attrId = 0;
  int marker = 0;
  EXPECT_EQ(
      FindAttributeCallback(&record, "VI_ATTR_ASRL_BAUD", &found, &typeCode, &attrId, &marker),
      VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(session.asked, "VI_ATTR_ASRL_BAUD");
  // The last argument must arrive as the same pointer, so its address is compared and not its
  // value.
  EXPECT_EQ(session.given, &marker);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(typeCode, 6);
  EXPECT_EQ(attrId, static_cast<ViUInt32>(VI_ATTR_ASRL_BAUD));
}

}  // namespace
