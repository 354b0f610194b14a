/* Lists the serial resources the library finds, with their instance names. */
#include <stdio.h>

#include <visa.h>

int main(void) {
  ViSession rm;
  ViFindList list;
  ViUInt32 count = 0;
  ViChar name[256];
  ViStatus status;

  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  status = viFindRsrc(rm, "ASRL?*INSTR", &list, &count, name);
  if (status < VI_SUCCESS) {
    ViChar text[256];
    viStatusDesc(rm, status, text);
    printf("no serial resources: %s\n", text);
    viClose(rm);
    return 0;
  }
  for (ViUInt32 i = 0; i < count; ++i) {
    ViSession vi;
    ViChar instance[256] = "";
    if (i > 0) viFindNext(list, name);
    if (viOpen(rm, name, VI_NULL, 0, &vi) >= VI_SUCCESS) {
      viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, instance);
      viClose(vi);
    }
    printf("%s  %s\n", name, instance);
  }
  viClose(list);
  viClose(rm);
  return 0;
}
