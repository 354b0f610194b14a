// The module's own entry on Windows: the loader calls DllMain when the core
// loads the DLL and when it frees it.  A DllMain whose attach fails makes
// the load fail, so the core does not keep the module.
#include <windows.h>

#include "frame/library_entry.h"
#include "frame/vcore.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      BindCoreServices(tesselCoreServices());
      const bool attached = LibraryEntry(module, kReasonProcessAttach, reserved);
      tesselCoreAttachResult(module, attached ? 1 : 0);
      return attached ? TRUE : FALSE;
    }
    case DLL_PROCESS_DETACH:
      // At process exit (reserved not null) the other threads are gone,
      // perhaps in the middle of holding a lock; the system frees what the
      // module holds.  Only a FreeLibrary detaches.
      if (!reserved) LibraryEntry(module, kReasonProcessDetach, reserved);
      return TRUE;
    default:
      return TRUE;
  }
}
