// Bytes read from a port's device and not yet delivered to a session: what
// followed an END within a read stays here and starts the next read of the
// port, whichever session makes it.
//
// Only the holder of the port's read direction touches the storage and the
// positions.  Any other thread may ask for the buffer to be emptied (Empty)
// or ask how much it holds (HeldCount); an emptying is carried out by the
// holder before it next looks at the held bytes, so the read path never
// waits for it and no byte received after the request is dropped.
#ifndef TESSEL_ASRL_PORT_READ_AHEAD_BUFFER_H
#define TESSEL_ASRL_PORT_READ_AHEAD_BUFFER_H

#include <atomic>

#include "visa.h"

// The size of the storage every buffered read reserves.
constexpr ViUInt32 kReadAheadSize = 4096;

class ReadAheadBuffer {
 public:
  ReadAheadBuffer() = default;
  // Returns the storage to the core.
  virtual ~ReadAheadBuffer();
  ReadAheadBuffer(const ReadAheadBuffer&) = delete;
  ReadAheadBuffer& operator=(const ReadAheadBuffer&) = delete;

  // Drops what is held and makes sure of `size` bytes of storage, reusing
  // what is there when it is large enough.  VI_ERROR_ALLOC without storage.
  ViStatus Reserve(ViUInt32 size);
  // n bytes were placed after the held ones; they are held from now on.
  ViStatus Commit(ViUInt32 n);
  // Delivers the first k held bytes into destination.
  ViStatus Consume(ViByte* destination, ViUInt32 k);
  // The first held byte with endBit set / matching termChar under dataMask,
  // among the first `limit` held bytes (0: all); its index from readPos.
  ViUInt16 FindLastBit(ViByte endBit, ViUInt32 limit, ViUInt32* index) const;
  ViUInt16 FindTermChar(ViByte dataMask, ViUInt8 termChar, ViUInt32 limit, ViUInt32* index) const;

  // Holder side: carries out an emptying asked for meanwhile.
  void SettleEmptying();
  // Holder side: where the next bytes read go, and how many fit there.
  ViByte* FreeSpace() { return storage + readPos + heldCount; }
  ViUInt32 FreeCount() const { return capacity - readPos - heldCount; }

  // Any thread.
  void Empty() { emptyRequested.store(true); }
  ViUInt32 HeldCount() const { return emptyRequested.load() ? 0 : heldCount.load(); }

 private:
  ViUInt32 ScanLimit(ViUInt32 limit) const;
  void DropHeld();

  ViUInt32 readPos = 0;       // offset of the first undelivered byte
  ViByte* storage = nullptr;  // from vcoreMemAlloc; null until the first buffered read
  std::atomic<ViUInt32> heldCount = 0;
  ViUInt32 capacity = 0;  // usable size of storage
  std::atomic<bool> emptyRequested = false;
};

#endif  // TESSEL_ASRL_PORT_READ_AHEAD_BUFFER_H
