#include "objects.h"

#include <unordered_map>

#include "diagnosis.h"

namespace core {

namespace {

struct HandleTable {
  std::mutex lock;
  ViObject lastHandle = 0;
  std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static user
  return *table;
}

// Handles count up and skip 0 (VI_NULL) and any value still in use, so a
// stale handle of a closed object is not soon mistaken for a new one.
ViObject NextHandle(HandleTable& table) {
  do {
    ++table.lastHandle;
  } while (table.lastHandle == VI_NULL || table.objects.count(table.lastHandle));
  return table.lastHandle;
}

}  // namespace

ViObject AddObject(std::shared_ptr<Object> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  const ViObject handle = NextHandle(table);
  object->handle = handle;
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> FindObject(ViObject handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto found = table.objects.find(handle);
  return found == table.objects.end() ? nullptr : found->second;
}

std::shared_ptr<Object> RemoveObject(ViObject handle) {
  ForgetReasons(handle);
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto found = table.objects.find(handle);
  if (found == table.objects.end()) return nullptr;
  std::shared_ptr<Object> object = std::move(found->second);
  table.objects.erase(found);
  return object;
}

std::vector<std::shared_ptr<Object>> ObjectsOf(ViSession rm) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  std::vector<std::shared_ptr<Object>> owned;
  for (const auto& [handle, object] : table.objects) {
    if (auto* session = dynamic_cast<Session*>(object.get());
        session && object->kind == Object::Kind::Session && session->resourceManager == rm) {
      owned.push_back(object);
    } else if (auto* list = dynamic_cast<FindList*>(object.get());
               list && list->resourceManager == rm) {
      owned.push_back(object);
    }
  }
  return owned;
}

std::vector<std::shared_ptr<Object>> EventsOf(ViSession vi) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  std::vector<std::shared_ptr<Object>> events;
  for (const auto& [handle, object] : table.objects) {
    if (auto* event = dynamic_cast<EventObject*>(object.get()); event && event->session == vi) {
      events.push_back(object);
    }
  }
  return events;
}

std::shared_ptr<Session> FindSession(ViSession vi) {
  return std::dynamic_pointer_cast<Session>(FindObject(vi));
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
