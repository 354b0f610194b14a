// Operations every object has: closing, attributes, status descriptions.
#include <cstdio>
#include <cstring>
#include <optional>

#include "api_guard.h"
#include "identity.h"
#include "objects.h"
#include "resource_lock.h"
#include "services.h"
#include "session_calls.h"
#include "session_route.h"
#include "status_text.h"

namespace core {

namespace {

// A value on its way to the client's buffer. The width tells Store how many bytes to write and
// which member counts: text for Text, number for the other three.
struct AttrValue {
  enum class Width { U16, U32, Pointer, Text } width;
  ViAttrState number = 0;
  // Borrowed, not owned, so it must stay valid until Store has copied it. String literals do, and
  // so does the text of an event that viGetAttribute still holds.
  const char* text = nullptr;
};

// Writes exactly as many bytes as the width says, so a client that passes a ViUInt16 for a U16
// attribute keeps the memory beside it. It uses memcpy because nothing is known about the
// alignment of location.
void Store(const AttrValue& value, void* location) {
  switch (value.width) {
    case AttrValue::Width::U16: {
      // Narrowed into a variable of the right size first: copying the first bytes of the wider
      // number would depend on the byte order.
      const auto narrow = static_cast<ViUInt16>(value.number);
      std::memcpy(location, &narrow, sizeof narrow);
      break;
    }
    case AttrValue::Width::U32: {
      const auto narrow = static_cast<ViUInt32>(value.number);
      std::memcpy(location, &narrow, sizeof narrow);
      break;
    }
    case AttrValue::Width::Pointer: {
      const auto address = static_cast<std::uintptr_t>(value.number);
      std::memcpy(location, &address, sizeof address);
      break;
    }
    case AttrValue::Width::Text:
      std::strcpy(static_cast<char*>(location), value.text);
      break;
  }
}

using Width = AttrValue::Width;

// The attributes the core answers for an instrument session of its own.
std::optional<AttrValue> InstrumentAttribute(Session& session, ViAttr attribute) {
  FormattedBuffers& buffers = session.formatted;
  switch (attribute) {
    case VI_ATTR_RM_SESSION:
      return AttrValue{Width::U32, session.resourceManager};
    case VI_ATTR_INTF_TYPE:
      return AttrValue{Width::U16, session.record.interfaceType};
    case VI_ATTR_INTF_NUM:
      return AttrValue{Width::U16, session.record.interfaceNumber};
    case VI_ATTR_RSRC_LOCK_STATE:
      return AttrValue{Width::U32, LockState(session)};
    case VI_ATTR_FILE_APPEND_EN:
      return AttrValue{Width::U16, static_cast<ViAttrState>(session.fileAppend.load())};
  }
  switch (attribute) {
    case VI_ATTR_RD_BUF_OPER_MODE:
      return AttrValue{Width::U16, buffers.readMode.load()};
    case VI_ATTR_RD_BUF_SIZE:
      return AttrValue{Width::U32, buffers.readSize.load()};
    case VI_ATTR_WR_BUF_OPER_MODE:
      return AttrValue{Width::U16, buffers.writeMode.load()};
    case VI_ATTR_WR_BUF_SIZE:
      return AttrValue{Width::U32, buffers.writeSize.load()};
  }
  // Empty means that the core has no answer, which sends viGetAttribute on to the plug-in.
  return std::nullopt;
}

// The attributes the core answers for every session of its own.
std::optional<AttrValue> SessionAttribute(Session& session, ViAttr attribute) {
  switch (attribute) {
    case VI_ATTR_USER_DATA:
      return AttrValue{Width::Pointer, reinterpret_cast<std::uintptr_t>(session.userData)};
    case VI_ATTR_USER_DATA_32:
      return AttrValue{Width::U32, reinterpret_cast<std::uintptr_t>(session.userData)};
    case VI_ATTR_MAX_QUEUE_LENGTH:
      return AttrValue{Width::U32, session.maxQueueLength.load()};
  }
  if (session.kind == Object::Kind::Session) return InstrumentAttribute(session, attribute);
  switch (attribute) {
    case VI_ATTR_RSRC_LOCK_STATE:
      return AttrValue{Width::U32, VI_NO_LOCK};
    case VI_ATTR_RSRC_NAME:
      return AttrValue{Width::Text, 0, ""};
    case VI_ATTR_RSRC_IMPL_VERSION:
      return AttrValue{Width::U32, tessel_identity::kImplementationVersion};
    case VI_ATTR_RSRC_SPEC_VERSION:
      return AttrValue{Width::U32, tessel_identity::kSpecVersion};
    case VI_ATTR_RSRC_MANF_ID:
      return AttrValue{Width::U16, tessel_identity::kManufacturerId};
    case VI_ATTR_RSRC_MANF_NAME:
      return AttrValue{Width::Text, 0, tessel_identity::kManufacturerName};
  }
  return std::nullopt;
}

// An I/O completion tells its job and the operation that started it, an
// exception the operation that failed.  The count is 32 bits under both its
// ids, as clients read it.
std::optional<AttrValue> EventAttribute(const EventObject& event, ViAttr attribute) {
  const CoreEventRecord& record = *event.record;
  if (attribute == VI_ATTR_EVENT_TYPE) return AttrValue{Width::U32, record.eventType};
  if (record.eventType != VI_EVENT_IO_COMPLETION && record.eventType != VI_EVENT_EXCEPTION) {
    return std::nullopt;
  }
  switch (attribute) {
    case VI_ATTR_STATUS:
      return AttrValue{Width::U32, static_cast<ViUInt32>(record.status)};
    case VI_ATTR_OPER_NAME:
      return AttrValue{Width::Text, 0, record.operationName ? record.operationName : ""};
  }
  if (record.eventType == VI_EVENT_IO_COMPLETION) {
    switch (attribute) {
      case VI_ATTR_JOB_ID:
        return AttrValue{Width::U32, record.jobId};
      case VI_ATTR_RET_COUNT_64:
      case VI_ATTR_RET_COUNT_32:
        return AttrValue{Width::U32, record.doneCount};
      case VI_ATTR_BUFFER:
        return AttrValue{Width::Pointer, reinterpret_cast<std::uintptr_t>(record.jobBuffer)};
    }
  }
  return std::nullopt;
}

ViStatus GetInstrumentAttribute(Session& session, ViAttr attribute, void* value) {
  CallScope call(session);
  if (!call) return VI_ERROR_INV_OBJECT;
  auto get = PluginOperation<Op::GetAttribute>(session);
  return get ? get(&session.record, attribute, value) : VI_ERROR_NSUP_ATTR;
}

// Every attribute a plug-in serves is 32 bits wide: a wider value is refused
// as it stands instead of being cut to one that happens to be valid.
ViStatus SetInstrumentAttribute(Session& session, ViAttr attribute, ViAttrState value) {
  if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
  CallScope call(session);
  if (!call) return VI_ERROR_INV_OBJECT;
  const ViStatus access = CheckAccess(session);
  if (access < VI_SUCCESS) return access;
  auto set = PluginOperation<Op::SetAttribute>(session);
  return set ? set(&session.record, attribute, value) : VI_ERROR_NSUP_ATTR;
}

// The instrument attributes the core keeps for the session alone.
ViStatus SetLocalAttribute(Session& session, ViAttr attribute, ViAttrState value) {
  FormattedBuffers& buffers = session.formatted;
  switch (attribute) {
    case VI_ATTR_FILE_APPEND_EN:
      if (value > VI_TRUE) return VI_ERROR_NSUP_ATTR_STATE;
      session.fileAppend = value == VI_TRUE;
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
      // The whole value is compared before the cast below: 0x10001 cut to 16 bits would be 1 and
      // could pass for a mode. The two buffers accept different pairs of modes.
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) {
        return VI_ERROR_NSUP_ATTR_STATE;
      }
      buffers.readMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE:
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) {
        return VI_ERROR_NSUP_ATTR_STATE;
      }
      buffers.writeMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
  }
  return VI_ERROR_NSUP_ATTR;
}

}  // namespace

}  // namespace core

using namespace core;

extern "C" {

ViStatus viClose(ViObject vi) {
  return ApiCall("viClose", vi, [&]() -> ViStatus {
    // Only a warning, so a client can close a handle that a failed viOpen has set to VI_NULL.
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    auto object = FindObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    switch (object->kind) {
      case Object::Kind::ResourceManager:
        return CloseResourceManager(std::static_pointer_cast<Session>(object));
      case Object::Kind::Session:
        return CloseSession(std::static_pointer_cast<Session>(object));
      case Object::Kind::FindList:
      case Object::Kind::Event:
        // Two threads can both have found the object by now; the one whose RemoveObject fails
        // reports the handle as invalid.
        return RemoveObject(vi) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
    }
    return VI_ERROR_INV_OBJECT;
  });
}

ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  return ApiCall("viGetAttribute", vi, [&]() -> ViStatus {
    auto object = FindObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (!attrValue) return VI_ERROR_USER_BUF;
    std::optional<AttrValue> value;
    if (auto event = std::dynamic_pointer_cast<EventObject>(object)) {
      value = EventAttribute(*event, attrName);
    } else if (auto session = std::dynamic_pointer_cast<Session>(object)) {
      value = SessionAttribute(*session, attrName);
      // A session is in the handle table before its plug-in has opened it, so its operations may
      // not be set yet.
      if (!value && session->kind == Object::Kind::Session && session->operations) {
        return GetInstrumentAttribute(*session, attrName, attrValue);
      }
    }
    if (!value) return VI_ERROR_NSUP_ATTR;
    Store(*value, attrValue);
    return VI_SUCCESS;
  });
}

// The order of the steps decides the answer: attributes that any session can set, then those the
// core keeps for an instrument, then the test for read-only ones, and the plug-in last.
ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  return ApiCall("viSetAttribute", vi, [&]() -> ViStatus {
    auto object = FindObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (auto event = std::dynamic_pointer_cast<EventObject>(object)) {
      // No event attribute can be written; the lookup only tells one the event has from one it
      // does not know.
      return EventAttribute(*event, attrName) ? VI_ERROR_ATTR_READONLY : VI_ERROR_NSUP_ATTR;
    }
    auto session = std::dynamic_pointer_cast<Session>(object);
    // A find list is neither an event nor a session, and has no attributes.
    if (!session) return VI_ERROR_NSUP_ATTR;
    switch (attrName) {
      case VI_ATTR_USER_DATA:
        session->userData = reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(attrValue));
        return VI_SUCCESS;
      case VI_ATTR_USER_DATA_32:
        // The inner cast drops the upper half, so on a 64-bit build the upper half of an earlier
        // pointer is replaced by zeros, not kept.
        session->userData =
            reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(static_cast<ViUInt32>(attrValue)));
        return VI_SUCCESS;
      case VI_ATTR_MAX_QUEUE_LENGTH:
        // A length of zero is refused. The new limit is only stored; nothing here touches events
        // that are already queued.
        if (static_cast<ViUInt32>(attrValue) == 0) return VI_ERROR_NSUP_ATTR_STATE;
        session->maxQueueLength = static_cast<ViUInt32>(attrValue);
        return VI_SUCCESS;
    }
    if (session->kind == Object::Kind::Session) {
      const ViStatus status = SetLocalAttribute(*session, attrName, attrValue);
      if (status != VI_ERROR_NSUP_ATTR) return status;
    }
    // What the core can read but no step above could write is read-only, VI_ATTR_RD_BUF_SIZE for
    // example. This has to come after SetLocalAttribute: the buffer modes can be read as well and
    // would otherwise be refused as read-only.
    if (SessionAttribute(*session, attrName)) return VI_ERROR_ATTR_READONLY;
    if (session->kind == Object::Kind::Session && session->operations) {
      return SetInstrumentAttribute(*session, attrName, attrValue);
    }
    return VI_ERROR_NSUP_ATTR;
  });
}

// The client's buffer must have room for 256 bytes, the terminating null included; longer text is
// cut to fit. The handle may be of any kind of object, as long as it is found.
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  return ApiCall("viStatusDesc", vi, [&]() -> ViStatus {
    if (!FindObject(vi)) return VI_ERROR_INV_OBJECT;
    if (!desc) return VI_ERROR_USER_BUF;
    const char* text = StatusText(status);
    if (!text) {
      // The cast shows a negative code as eight hex digits: -1 is printed as 0xFFFFFFFF.
      std::snprintf(desc, 256, "Unknown status code 0x%08X", static_cast<unsigned>(status));
      return VI_WARN_UNKNOWN_STATUS;
    }
    const std::string reason = KeptReason(vi, status);
    if (reason.empty())
      std::snprintf(desc, 256, "%s", text);
    else
      std::snprintf(desc, 256, "%s (%s)", text, reason.c_str());
    return VI_SUCCESS;
  });
}

}  // extern "C"
