/* An asynchronous read whose completion a handler takes, while the program
 * goes on with other work:  async_read [RESOURCE] */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <visa.h>

static volatile int done = 0;
static ViUInt32 received = 0;

static ViStatus _VI_FUNCH on_completion(ViSession vi, ViEventType type, ViEvent event,
                                        ViAddr user) {
  (void)vi;
  (void)type;
  (void)user;
  viGetAttribute(event, VI_ATTR_RET_COUNT_32, &received);
  done = 1;
  return VI_SUCCESS;
}

int main(int argc, char** argv) {
  const char* resource = argc > 1 ? argv[1] : "ASRL1::INSTR";
  const char command[] = "*IDN?\n";
  static ViByte answer[256];
  ViSession rm, vi;
  ViJobId job;
  ViUInt32 count = 0;
  ViStatus status;

  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  if (viOpen(rm, resource, VI_NULL, 2000, &vi) < VI_SUCCESS) return 1;
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  status = viInstallHandler(vi, VI_EVENT_IO_COMPLETION, on_completion, VI_NULL);
  if (status < VI_SUCCESS ||
      viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL) < VI_SUCCESS) {
    return 1;
  }
  if (viReadAsync(vi, answer, sizeof answer - 1, &job) < VI_SUCCESS) return 1;
  viWrite(vi, (ViConstBuf)command, (ViUInt32)strlen(command), &count);
  for (int waited = 0; !done && waited < 500; ++waited) usleep(10000); /* other work */
  if (!done) return 1;
  answer[received] = '\0';
  printf("the handler got %u bytes: %s", received, (const char*)answer);
  viClose(rm);
  return 0;
}
