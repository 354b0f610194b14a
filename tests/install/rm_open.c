/* A client built only from the installed header and library: opens the
 * default resource manager twice and closes both sessions.  Parsing a serial
 * resource name shows that the installed library found its serial plug-in on
 * its own. */
#include <stdio.h>

#include <visa.h>

static int Check(const char* what, ViStatus status) {
  if (status == VI_SUCCESS) return 1;
  fprintf(stderr, "rm_open: %s returned 0x%08lX\n", what, (unsigned long)(ViUInt32)status);
  return 0;
}

static int ParsesSerialName(ViSession rm) {
  ViUInt16 intfType = 0;
  ViUInt16 intfNum = 0;
  /* A missing configuration file may come back as a warning; that is fine. */
  const ViStatus status = viParseRsrc(rm, "ASRL1::INSTR", &intfType, &intfNum);
  if (status < VI_SUCCESS) return Check("viParseRsrc(ASRL1::INSTR)", status);
  if (intfType == VI_INTF_ASRL && intfNum == 1) return 1;
  fprintf(stderr, "rm_open: ASRL1::INSTR parsed as interface %u number %u\n", intfType, intfNum);
  return 0;
}

int main(void) {
  ViSession first = VI_NULL;
  ViSession second = VI_NULL;
  if (!Check("first viOpenDefaultRM", viOpenDefaultRM(&first))) return 1;
  if (!Check("second viOpenDefaultRM", viOpenDefaultRM(&second))) return 1;
  if (first == second) {
    fprintf(stderr, "rm_open: both resource managers are session %lu\n", (unsigned long)first);
    return 1;
  }
  if (!ParsesSerialName(first)) return 1;
  if (!Check("viClose of the first", viClose(first))) return 1;
  if (!Check("viClose of the second", viClose(second))) return 1;
  printf("rm_open: opened and closed resource managers %lu and %lu\n", (unsigned long)first,
         (unsigned long)second);
  return 0;
}
