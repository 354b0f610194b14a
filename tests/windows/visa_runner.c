/* A VISA client for the integration tests under Wine: it reads one command
 * a line from standard input, makes the VISA call it names on one session
 * of the default resource manager, and answers with one line that starts
 * with the call's status in hexadecimal.  Numbers may be written in any C
 * base; bytes travel as hexadecimal text ("-" for none).
 *   open RESOURCE TIMEOUT_MS   -> STATUS
 *   set ATTRIBUTE VALUE        -> STATUS
 *   get ATTRIBUTE              -> STATUS VALUE
 *   write HEX                  -> STATUS COUNT
 *   read COUNT                 -> STATUS HEX
 *   flush MASK                 -> STATUS
 *   find EXPRESSION            -> STATUS COUNT
 *   close                      -> STATUS
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "visa.h"

enum { kLineSize = 70000, kMaxBytes = 32768 };

static ViSession resourceManager = VI_NULL;
static ViSession session = VI_NULL;
static char line[kLineSize];
static unsigned char bytes[kMaxBytes];

static unsigned long long Number(const char* text) {
  return strtoull(text ? text : "0", NULL, 0);
}

static ViUInt32 FromHex(const char* text) {
  ViUInt32 count = 0;
  while (text && text[0] && text[1] && count < kMaxBytes) {
    const char pair[3] = {text[0], text[1], '\0'};
    bytes[count++] = (unsigned char)strtoul(pair, NULL, 16);
    text += 2;
  }
  return count;
}

static void PrintHex(const unsigned char* data, ViUInt32 count) {
  if (count == 0) fputs("-", stdout);
  for (ViUInt32 i = 0; i < count; ++i) printf("%02X", data[i]);
}

static void PrintStatus(ViStatus status) {
  printf("%08lX", (unsigned long)(ViUInt32)status);
}

static void Run(char* command) {
  const char* verb = strtok(command, " \r\n");
  const char* first = strtok(NULL, " \r\n");
  const char* second = strtok(NULL, " \r\n");
  ViStatus status = VI_ERROR_NSUP_OPER;
  ViUInt32 count = 0;
  if (!verb) return;
  if (strcmp(verb, "open") == 0) {
    status = viOpen(resourceManager, first, VI_NULL, (ViUInt32)Number(second), &session);
    PrintStatus(status);
  } else if (strcmp(verb, "set") == 0) {
    PrintStatus(viSetAttribute(session, (ViAttr)Number(first), (ViAttrState)Number(second)));
  } else if (strcmp(verb, "get") == 0) {
    ViUInt64 value = 0;
    PrintStatus(viGetAttribute(session, (ViAttr)Number(first), &value));
    printf(" %llu", (unsigned long long)value);
  } else if (strcmp(verb, "write") == 0) {
    const ViUInt32 length = FromHex(first);
    PrintStatus(viWrite(session, bytes, length, &count));
    printf(" %lu", (unsigned long)count);
  } else if (strcmp(verb, "read") == 0) {
    ViUInt32 wanted = (ViUInt32)Number(first);
    if (wanted > kMaxBytes) wanted = kMaxBytes;
    PrintStatus(viRead(session, bytes, wanted, &count));
    putchar(' ');
    PrintHex(bytes, count);
  } else if (strcmp(verb, "flush") == 0) {
    PrintStatus(viFlush(session, (ViUInt16)Number(first)));
  } else if (strcmp(verb, "find") == 0) {
    ViFindList list = VI_NULL;
    char found[VI_FIND_BUFLEN];
    status = viFindRsrc(resourceManager, first, &list, &count, found);
    PrintStatus(status);
    printf(" %lu", (unsigned long)count);
    if (status >= VI_SUCCESS) viClose(list);
  } else if (strcmp(verb, "close") == 0) {
    PrintStatus(viClose(session));
    session = VI_NULL;
  } else {
    PrintStatus(status);
  }
  putchar('\n');
  fflush(stdout);
}

int main(void) {
  const ViStatus status = viOpenDefaultRM(&resourceManager);
  PrintStatus(status);
  putchar('\n');
  fflush(stdout);
  if (status < VI_SUCCESS) return 1;
  while (fgets(line, sizeof line, stdin)) Run(line);
  viClose(resourceManager);
  return 0;
}
