// The ranks of the plug-in's locks, lowest taken first; port/port_entry.h
// tells what each one guards and why the order is what it is.  The gaps
// leave room for a lock placed between two.
#ifndef TESSEL_ASRL_FRAME_LOCK_RANKS_H
#define TESSEL_ASRL_FRAME_LOCK_RANKS_H

namespace lock_rank {

constexpr int kPortEntries = 10;
constexpr int kSessionJob = 30;
constexpr int kSessionSettings = 40;
constexpr int kPortEvents = 45;
constexpr int kPortSettings = 50;
constexpr int kPortControl = 70;
constexpr int kDirectionClaim = 80;
constexpr int kSessionList = 90;
constexpr int kConfigScan = 95;

}  // namespace lock_rank

#endif  // TESSEL_ASRL_FRAME_LOCK_RANKS_H
