#include "port/read_ahead_buffer.h"

#include <cstring>

#include "frame/vcore.h"

ReadAheadBuffer::~ReadAheadBuffer() {
  if (storage) vcoreMemFree(storage);
  storage = nullptr;
  readPos = 0;
  heldCount = 0;
  capacity = 0;
}

ViStatus ReadAheadBuffer::Reserve(ViUInt32 size) {
  emptyRequested.store(false);
  DropHeld();
  if (storage && capacity >= size) return VI_SUCCESS;
  if (storage) vcoreMemFree(storage);
  capacity = 0;
  storage = static_cast<ViByte*>(vcoreMemAlloc(size, 1));
  if (!storage) return VI_ERROR_ALLOC;
  capacity = size;
  return VI_SUCCESS;
}

ViStatus ReadAheadBuffer::Commit(ViUInt32 n) {
  // The new bytes lie after the held ones; an emptying asked for before they
  // are held drops only the older bytes.
  if (emptyRequested.exchange(false)) {
    readPos += heldCount;
    heldCount = 0;
  }
  if (n > capacity - readPos - heldCount) return VI_ERROR_INV_SIZE;
  heldCount += n;
  if (heldCount == 0) readPos = 0;
  return VI_SUCCESS;
}

ViStatus ReadAheadBuffer::Consume(ViByte* destination, ViUInt32 k) {
  if (k > heldCount) return VI_ERROR_INV_SIZE;
  if (k > 0) std::memcpy(destination, storage + readPos, k);
  readPos += k;
  heldCount -= k;
  if (heldCount == 0) readPos = 0;
  return VI_SUCCESS;
}

ViUInt32 ReadAheadBuffer::ScanLimit(ViUInt32 limit) const {
  const ViUInt32 held = heldCount;
  return (limit == 0 || limit > held) ? held : limit;
}

ViUInt16 ReadAheadBuffer::FindLastBit(ViByte endBit, ViUInt32 limit, ViUInt32* index) const {
  const ViUInt32 end = ScanLimit(limit);
  for (ViUInt32 i = 0; i < end; ++i) {
    if (storage[readPos + i] & endBit) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

ViUInt16 ReadAheadBuffer::FindTermChar(ViByte dataMask, ViUInt8 termChar, ViUInt32 limit,
                                       ViUInt32* index) const {
  const ViUInt32 end = ScanLimit(limit);
  // Eight data bits, the usual case: the library's search.
  if (dataMask == 0xFF) {
    const void* found = std::memchr(storage + readPos, termChar, end);
    if (!found) return 0;
    *index = static_cast<ViUInt32>(static_cast<const ViByte*>(found) - (storage + readPos));
    return 1;
  }
  for (ViUInt32 i = 0; i < end; ++i) {
    if ((storage[readPos + i] & dataMask) == (termChar & dataMask)) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

void ReadAheadBuffer::SettleEmptying() {
  if (emptyRequested.exchange(false)) DropHeld();
}

void ReadAheadBuffer::DropHeld() {
  readPos = 0;
  heldCount = 0;
}
