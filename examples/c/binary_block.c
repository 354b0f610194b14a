/* Reads a definite-length binary block (#NDDD...), which may hold any byte,
 * the line feed included:  binary_block [RESOURCE] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <visa.h>

/* Exactly `wanted` bytes, whatever they are. */
static ViStatus read_exactly(ViSession vi, ViByte* buffer, ViUInt32 wanted) {
  ViUInt32 done = 0;
  while (done < wanted) {
    ViUInt32 count = 0;
    ViStatus status = viRead(vi, buffer + done, wanted - done, &count);
    if (status < VI_SUCCESS) return status;
    done += count;
  }
  return VI_SUCCESS;
}

int main(int argc, char** argv) {
  const char* resource = argc > 1 ? argv[1] : "ASRL1::INSTR";
  const char command[] = "DATA? 1000\n";
  ViSession rm, vi;
  ViByte header[12] = {0};
  ViUInt32 count = 0, length, i, sum = 0;
  ViByte* data;

  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  if (viOpen(rm, resource, VI_NULL, 2000, &vi) < VI_SUCCESS) return 1;
  /* Binary data: no termination character ends the read. */
  viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE);
  viWrite(vi, (ViConstBuf)command, (ViUInt32)strlen(command), &count);
  if (read_exactly(vi, header, 2) < VI_SUCCESS || header[0] != '#') return 1;
  if (read_exactly(vi, header + 2, (ViUInt32)(header[1] - '0')) < VI_SUCCESS) return 1;
  length = (ViUInt32)strtoul((const char*)header + 2, NULL, 10);
  data = malloc(length + 1); /* the block and its line feed */
  if (!data || read_exactly(vi, data, length + 1) < VI_SUCCESS) return 1;
  for (i = 0; i < length; ++i) sum += data[i];
  printf("block of %u bytes, first %u, last %u, sum %u\n", length, data[0], data[length - 1], sum);
  free(data);
  viClose(rm);
  return 0;
}
