#include "objects.h"

#include <atomic>

#include "diagnosis.h"
#include "sharded_map.h"

namespace core {

namespace {

struct HandleTable {
  tessel::ShardedMap<ViObject, Object> objects;
  std::atomic<ViObject> lastHandle = 0;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static user
  return *table;
}

}  // namespace

// Handles count up and skip 0 (VI_NULL) and any value still in use, so a
// stale handle of a closed object is not soon mistaken for a new one.
ViObject AddObject(std::shared_ptr<Object> object) {
  HandleTable& table = Table();
  for (;;) {
    const ViObject handle = ++table.lastHandle;
    if (handle == VI_NULL) continue;
    object->handle = handle;
    if (table.objects.Insert(handle, object)) return handle;
  }
}

std::shared_ptr<Object> FindObject(ViObject handle) {
  return Table().objects.Find(handle);
}

std::shared_ptr<Object> RemoveObject(ViObject handle) {
  ForgetReasons(handle);
  return Table().objects.Remove(handle);
}

std::vector<std::shared_ptr<Object>> ObjectsOf(ViSession rm) {
  std::vector<std::shared_ptr<Object>> owned;
  Table().objects.ForEach([&](const std::shared_ptr<Object>& object) {
    if (auto* session = dynamic_cast<Session*>(object.get());
        session && object->kind == Object::Kind::Session && session->resourceManager == rm) {
      owned.push_back(object);
    } else if (auto* list = dynamic_cast<FindList*>(object.get());
               list && list->resourceManager == rm) {
      owned.push_back(object);
    }
  });
  return owned;
}

std::vector<std::shared_ptr<Object>> EventsOf(ViSession vi) {
  std::vector<std::shared_ptr<Object>> events;
  Table().objects.ForEach([&](const std::shared_ptr<Object>& object) {
    if (auto* event = dynamic_cast<EventObject*>(object.get()); event && event->session == vi) {
      events.push_back(object);
    }
  });
  return events;
}

// Only a Session has the kinds of a session, so the kind alone tells one
// apart: every transfer asks, and a cast that searches the bases costs more
// than the look-up itself.
std::shared_ptr<Session> FindSession(ViSession vi) {
  auto object = FindObject(vi);
  const bool session = object && (object->kind == Object::Kind::ResourceManager ||
                                  object->kind == Object::Kind::Session);
  return session ? std::static_pointer_cast<Session>(std::move(object)) : nullptr;
}

std::shared_ptr<Session> FindResourceManager(ViSession vi) {
  auto session = FindSession(vi);
  return session && session->kind == Object::Kind::ResourceManager ? session : nullptr;
}

std::shared_ptr<Session> FindInstrument(ViSession vi) {
  auto session = FindSession(vi);
  return session && session->kind == Object::Kind::Session ? session : nullptr;
}

CoreSessionRecord* FindSessionRecord(ViSession vi) {
  auto session = FindSession(vi);
  return session ? &session->record : nullptr;
}

Session* SessionOfRecord(CoreSessionRecord* record) {
  if (!record || record->magic != kSessionMagic) return nullptr;
  return static_cast<Session*>(record->coreObject);
}

}  // namespace core
