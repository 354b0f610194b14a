// The resource manager's operations of the C API: sessions to the default
// resource manager, parsing names, searching, opening instrument sessions.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "aliases.h"
#include "api_guard.h"
#include "events.h"
#include "jobs.h"
#include "objects.h"
#include "plugins.h"
#include "resource_lock.h"
#include "services.h"
#include "session_calls.h"

namespace core {

namespace {

// The size of the name buffers here, and the size a client's buffer is taken to have: 255
// characters and the terminating null.
constexpr std::size_t kNameBuffer = 256;

// A null destination means that the client does not want this text; viParseRsrc relies on it.
void CopyOut(char* destination, const char* text) {
  if (destination) std::snprintf(destination, kNameBuffer, "%s", text);
}

struct ParsedName {
  // Borrowed from the plug-in tables. It stays null until one of them gives an answer other than
  // VI_ERROR_RSRC_NFOUND.
  const OpTable* table = nullptr;
  ViUInt16 intfType = 0;
  ViUInt16 intfNum = 0;
  char rsrcClass[kNameBuffer] = "";
  char expandedName[kNameBuffer] = "";
  char alias[kNameBuffer] = "";
  std::string name;  // as its owner read it
};

ViStatus OfferToPlugins(Session& rm, const std::string& name, ParsedName& parsed) {
  for (const OpTable* table : ResourceManagerTables()) {
    auto parse = table->Get<Op::ParseRsrcEx>();
    const ViStatus status = parse(&rm.record, name.c_str(), &parsed.intfType, &parsed.intfNum,
                                  parsed.rsrcClass, parsed.expandedName, parsed.alias);
    if (status != VI_ERROR_RSRC_NFOUND) {
      parsed.table = table;
      parsed.name = name;
      return status;
    }
  }
  return VI_ERROR_RSRC_NFOUND;
}

// Offers the name to every plug-in; the first that does not answer
// VI_ERROR_RSRC_NFOUND owns it.  A name of one word (ASRL1) is the INSTR
// resource of that interface and board, as PyVISA reads it too, so a name the
// owner finds malformed is offered once more with the class added.
ViStatus ParseUnaliased(Session& rm, const char* name, ParsedName& parsed) {
  const ViStatus status = OfferToPlugins(rm, name, parsed);
  if (status != VI_ERROR_INV_RSRC_NAME || std::strstr(name, "::")) return status;
  ParsedName completed;
  const ViStatus retried = OfferToPlugins(rm, std::string(name) + "::INSTR", completed);
  if (retried < VI_SUCCESS) return status;
  parsed = completed;
  return retried;
}

// An alias of the configuration file stands for its resource before any
// plug-in sees the name, and is reported as the alias the name was.
ViStatus ParseWithPlugins(Session& rm, const char* name, ParsedName& parsed) {
  const std::optional<Alias> alias = FindAlias(name);
  const ViStatus status = ParseUnaliased(rm, alias ? alias->resource.c_str() : name, parsed);
  if (alias && status >= VI_SUCCESS) CopyOut(parsed.alias, alias->alias.c_str());
  return status;
}

// The lock an open asks for, taken as the open succeeds.
ViStatus LockAtOpen(Session& session, ViAccessMode mode, ViUInt32 timeout) {
  // A mode of VI_LOAD_CONFIG alone, or of no bits at all, asks for no lock.
  if (!(mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK))) return VI_SUCCESS;
  // viOpen has no parameter to hand an access key back through, so the key ends with this
  // function.
  char key[kNameBuffer];
  const ViAccessMode type = (mode & VI_EXCLUSIVE_LOCK) ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK;
  return LockResource(session, type, timeout, nullptr, key);
}

// At most one kind of lock, and configured settings or not.
bool IsAccessMode(ViAccessMode mode) {
  constexpr ViAccessMode kKnown = VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG;
  return (mode & ~kKnown) == 0 &&
         (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) != (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
}

ViStatus CloseInstrument(const std::shared_ptr<Session>& session) {
  ViStatus status = VI_SUCCESS;
  if (session->operations) {
    if (auto close = session->operations->Get<Op::Close>()) {
      status = close(&session->record);
    }
  }
  return status;
}

// Ends the plug-in's calls in flight on the session, and wakes an event wait.
// The terminate waits for a step of the jobs that runs, which never blocks:
// skipped, it would leave a transfer of the session waiting out its time-out.
// The event lock is taken before the wake-up, so an event wait either sees
// the cancellation or is asleep and woken.
void AbortCalls(Session& session) {
  TerminateCalls(session, VI_NULL);
  { std::lock_guard guard(session.eventLock); }
  session.eventArrived.notify_all();
}

}  // namespace

ViStatus FindListAdd(ViFindList list, const char* name, void*) {
  auto found = std::dynamic_pointer_cast<FindList>(FindObject(list));
  if (!found) return VI_ERROR_INV_OBJECT;
  if (!name) return VI_ERROR_USER_BUF;
  // The name is copied into the list, so the buffer it came in can be used again.
  found->names.emplace_back(name);
  return VI_SUCCESS;
}

// Closing a resource manager session closes everything opened through it,
// once its own calls (an open, a search) have left, so that no session
// opened meanwhile is left behind.
ViStatus CloseResourceManager(const std::shared_ptr<Session>& rm) {
  // The first step is empty, where CloseSession passes AbortCalls: calls in flight on the manager
  // are left to finish and are not ended early.
  const bool closed = CloseWhenIdle(
      *rm, [] {},
      [rm] {
        // Sessions take the full path through CloseSession so that their plug-ins are told;
        // anything else is only dropped. An error from one session does not stop the loop.
        for (const auto& object : ObjectsOf(rm->handle)) {
          if (auto session = std::dynamic_pointer_cast<Session>(object)) {
            CloseSession(session);
          } else {
            RemoveObject(object->handle);
          }
        }
        // Last, because the objects above are found through this handle.
        RemoveObject(rm->handle);
      });
  return closed ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

ViStatus CloseSession(const std::shared_ptr<Session>& session) {
  const bool closed = CloseWhenIdle(
      *session, [&session] { AbortCalls(*session); },
      [session] {
        // Events end while the plug-in still has the session open. The locks go only after its
        // close, so another session does not get the resource while this one is still using it.
        EndEvents(*session);
        CloseInstrument(session);
        ReleaseLocks(*session);
        RemoveObject(session->handle);
      });
  return closed ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

}  // namespace core

using namespace core;

extern "C" {

ViStatus viOpenDefaultRM(ViPSession vi) {
  return ApiCall("viOpenDefaultRM", VI_NULL, [&]() -> ViStatus {
    if (!vi) return VI_ERROR_USER_BUF;
    if (const ViStatus loaded = LoadPluginsOnce(); loaded < VI_SUCCESS) return loaded;
    auto rm = std::make_shared<Session>(Object::Kind::ResourceManager);
    // Done before AddObject, since the session can be found as soon as it is in the table.
    MarkOpen(*rm);
    *vi = AddObject(rm);
    rm->record.handle = *vi;
    return VI_SUCCESS;
  });
}

ViStatus viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                       ViPUInt16 intfNum, ViChar rsrcClass[], ViChar expandedUnaliasedName[],
                       ViChar aliasIfExists[]) {
  return ApiCall("viParseRsrcEx", rmSesn, [&]() -> ViStatus {
    auto rm = FindResourceManager(rmSesn);
    if (!rm) return VI_ERROR_INV_OBJECT;
    CallScope call(*rm);
    if (!call) return VI_ERROR_INV_OBJECT;
    if (!rsrcName) return VI_ERROR_INV_RSRC_NAME;
    ParsedName parsed;
    const ViStatus status = ParseWithPlugins(*rm, rsrcName, parsed);
    // The client's variables are written only after a success or a warning; a failed parse leaves
    // them as they were.
    if (status < VI_SUCCESS) return status;
    if (intfType) *intfType = parsed.intfType;
    if (intfNum) *intfNum = parsed.intfNum;
    CopyOut(rsrcClass, parsed.rsrcClass);
    CopyOut(expandedUnaliasedName, parsed.expandedName);
    CopyOut(aliasIfExists, parsed.alias);
    return status;
  });
}

ViStatus viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                     ViPUInt16 intfNum) {
  return ApiCall("viParseRsrc", rmSesn, [&]() -> ViStatus {
    return viParseRsrcEx(rmSesn, rsrcName, intfType, intfNum, nullptr, nullptr, nullptr);
  });
}

ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt,
                    ViChar desc[]) {
  return ApiCall("viFindRsrc", sesn, [&]() -> ViStatus {
    auto rm = FindResourceManager(sesn);
    if (!rm) return VI_ERROR_INV_OBJECT;
    CallScope call(*rm);
    if (!call) return VI_ERROR_INV_OBJECT;
    if (!expr) return VI_ERROR_INV_EXPR;
    ViUInt16 testAttributes = 0;
    const ViStatus valid = FindMatchName(&rm->record, expr, "", &testAttributes);
    if (valid != VI_SUCCESS && valid != VI_ERROR_RSRC_NFOUND) return valid;

    auto list = std::make_shared<FindList>();
    list->resourceManager = sesn;
    ViFindList listHandle = AddObject(list);
    for (const OpTable* table : ResourceManagerTables()) {
      auto find = table->Get<Op::FindRsrc>();
      if (!find) continue;
      ViFindList given = listHandle;
      // A plug-in that cannot search contributes no names.
      const ViStatus status = find(&rm->record, expr, &given, nullptr, nullptr);
      if (status < VI_SUCCESS && status != VI_ERROR_RSRC_NFOUND && status != VI_ERROR_NSUP_OPER) {
        RemoveObject(listHandle);
        return status;
      }
    }
    if (retCnt) *retCnt = static_cast<ViUInt32>(list->names.size());
    if (list->names.empty()) {
      RemoveObject(listHandle);
      if (vi) *vi = VI_NULL;
      return VI_ERROR_RSRC_NFOUND;
    }
    CopyOut(desc, list->names.front().c_str());
    list->next = 1;
    if (vi) {
      *vi = listHandle;
    } else {
      RemoveObject(listHandle);
    }
    return VI_SUCCESS;
  });
}

ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
  return ApiCall("viFindNext", vi, [&]() -> ViStatus {
    auto list = std::dynamic_pointer_cast<FindList>(FindObject(vi));
    if (!list) return VI_ERROR_INV_OBJECT;
    if (!desc) return VI_ERROR_USER_BUF;
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    CopyOut(desc, list->names[list->next++].c_str());
    return VI_SUCCESS;
  });
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                ViPSession vi) {
  return ApiCall("viOpen", sesn, [&]() -> ViStatus {
    auto rm = FindResourceManager(sesn);
    if (!rm) return VI_ERROR_INV_OBJECT;
    CallScope call(*rm);
    if (!call) return VI_ERROR_INV_OBJECT;
    if (!vi) return VI_ERROR_USER_BUF;
    *vi = VI_NULL;
    if (!IsAccessMode(mode)) return VI_ERROR_INV_ACC_MODE;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    ParsedName parsed;
    const ViStatus parsedStatus = ParseWithPlugins(*rm, name, parsed);
    if (parsedStatus < VI_SUCCESS) return parsedStatus;
    auto open = parsed.table->Get<Op::Open>();
    if (!open) return VI_ERROR_NSUP_OPER;

    auto session = std::make_shared<Session>(Object::Kind::Session);
    session->resourceManager = sesn;
    session->resourceName = parsed.expandedName[0] ? parsed.expandedName : parsed.name;
    session->record.interfaceType = parsed.intfType;
    session->record.interfaceNumber = parsed.intfNum;
    const ViSession handle = AddObject(session);
    session->record.handle = handle;
    const ViStatus status = open(&rm->record, parsed.name.c_str(), mode, timeout, &session->record);
    if (status < VI_SUCCESS || !session->operations) {
      RemoveObject(handle);
      return status < VI_SUCCESS ? status : VI_ERROR_SYSTEM_ERROR;
    }
    const ViStatus locked = LockAtOpen(*session, mode, timeout);
    if (locked < VI_SUCCESS) {
      CloseInstrument(session);
      RemoveObject(handle);
      return locked;
    }
    MarkOpen(*session);
    *vi = handle;
    return status;
  });
}

}  // extern "C"
