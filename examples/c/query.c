/* Asks an instrument who it is and for a reading:  query [RESOURCE] */
#include <stdio.h>
#include <string.h>

#include <visa.h>

static int ask(ViSession vi, const char* command) {
  ViChar answer[256];
  ViUInt32 count = 0;
  if (viWrite(vi, (ViConstBuf)command, (ViUInt32)strlen(command), &count) < VI_SUCCESS) return -1;
  if (viRead(vi, (ViPBuf)answer, sizeof answer - 1, &count) < VI_SUCCESS) return -1;
  answer[count] = '\0';
  printf("%s", answer);
  return 0;
}

int main(int argc, char** argv) {
  const char* resource = argc > 1 ? argv[1] : "ASRL1::INSTR";
  ViSession rm, vi;
  ViStatus status;

  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  status = viOpen(rm, resource, VI_NULL, 2000, &vi);
  if (status < VI_SUCCESS) {
    ViChar text[256];
    viStatusDesc(rm, status, text);
    fprintf(stderr, "%s: %s\n", resource, text);
    return 1;
  }
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
  viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600);
  viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n');
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  if (ask(vi, "*IDN?\n") < 0 || ask(vi, "MEAS:VOLT?\n") < 0) {
    fprintf(stderr, "%s: no answer\n", resource);
    return 1;
  }
  viClose(rm); /* closes the instrument session too */
  return 0;
}
