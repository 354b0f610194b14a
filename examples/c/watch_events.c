/* Prints the modem-line changes (CTS, DSR, DCD, RI) and breaks of a port for
 * a while:  watch_events [RESOURCE [SECONDS]] */
#include <stdio.h>
#include <stdlib.h>

#include <visa.h>

static const char* name_of(ViEventType type) {
  switch (type) {
    case VI_EVENT_ASRL_CTS: return "CTS";
    case VI_EVENT_ASRL_DSR: return "DSR";
    case VI_EVENT_ASRL_DCD: return "DCD";
    case VI_EVENT_ASRL_RI: return "RI";
    default: return "break";
  }
}

int main(int argc, char** argv) {
  const char* resource = argc > 1 ? argv[1] : "ASRL1::INSTR";
  const int seconds = argc > 2 ? atoi(argv[2]) : 10;
  const ViEventType types[] = {VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_DSR, VI_EVENT_ASRL_DCD,
                               VI_EVENT_ASRL_RI, VI_EVENT_ASRL_BREAK};
  ViSession rm, vi;
  int changes = 0;

  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  if (viOpen(rm, resource, VI_NULL, 2000, &vi) < VI_SUCCESS) return 1;
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    if (viEnableEvent(vi, types[i], VI_QUEUE, VI_NULL) < VI_SUCCESS) return 1;
  }
  printf("watching %s for %d s\n", resource, seconds);
  for (int tick = 0; tick < seconds * 10; ++tick) {
    ViEventType type;
    ViEvent event;
    ViInt16 cts = VI_STATE_UNKNOWN;
    if (viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 100, &type, &event) < VI_SUCCESS) continue;
    viClose(event);
    viGetAttribute(vi, VI_ATTR_ASRL_CTS_STATE, &cts);
    printf("%s changed (CTS now %s)\n", name_of(type), cts == VI_STATE_ASSERTED ? "on" : "off");
    ++changes;
  }
  printf("%d change%s\n", changes, changes == 1 ? "" : "s");
  viClose(rm);
  return 0;
}
