#include "fake_core.h"

FakeCore::FakeCore() : table_(*tesselCoreServices()) {
  BindCoreServices(&table_);
}

FakeCore::~FakeCore() {
  BindCoreServices(nullptr);
}

CoreSessionRecord* FakeCore::NewSession(ViUInt16 port) {
  CoreSessionRecord& record = sessions_.emplace_back();
  record.interfaceType = VI_INTF_ASRL;
  record.interfaceNumber = port;
  return &record;
}
