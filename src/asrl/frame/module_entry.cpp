// The loaded module's own entry: the loader runs the constructor when
// libvisa.so loads the module and the destructor when it goes.
#include "frame/library_entry.h"
#include "frame/vcore.h"

namespace {

// The module's handle is the address of something only it has.
char moduleAnchor;

__attribute__((constructor)) void Attach() {
  BindCoreServices(tesselCoreServices());
  const bool attached = LibraryEntry(&moduleAnchor, kReasonProcessAttach, nullptr);
  tesselCoreAttachResult(&moduleAnchor, attached ? 1 : 0);
}

__attribute__((destructor)) void Detach() {
  LibraryEntry(&moduleAnchor, kReasonProcessDetach, nullptr);
}

}  // namespace
