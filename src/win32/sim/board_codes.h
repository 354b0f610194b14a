// The private control requests of the serial boards' driver, as the
// simulated board answers them.  All are buffered requests of the serial
// port device type; inputs and outputs are little 32-bit words.
#ifndef TESSEL_WIN32_SIM_BOARD_CODES_H
#define TESSEL_WIN32_SIM_BOARD_CODES_H

#include "sim_peer.h"
#include "w32.h"

namespace w32::sim {

constexpr w32::DWORD IOCTL_BOARD_SET_485_MODE = 0x001B0094;  // in: 0x80 + mode 0..3
constexpr w32::DWORD IOCTL_BOARD_CLEAR_RI = 0x001B3F74;
constexpr w32::DWORD IOCTL_BOARD_SET_RI = 0x001B3F78;
constexpr w32::DWORD IOCTL_BOARD_CLEAR_DCD = 0x001B3F9C;
constexpr w32::DWORD IOCTL_BOARD_SET_DCD = 0x001B3FA0;
constexpr w32::DWORD IOCTL_BOARD_GET_232_ROLE = 0x001B3FC0;  // out: role 0 DTE, 1 DCE, 2 auto
constexpr w32::DWORD IOCTL_BOARD_SET_232_ROLE = 0x001B3FC4;  // in: role
constexpr w32::DWORD IOCTL_BOARD_GET_DETECTED = 0x001B3FC8;  // out: detected role, connected
constexpr w32::DWORD IOCTL_BOARD_GET_485_MODE = 0x001B3FE8;  // out: mode 0..3

struct BoardRequest {
  w32::DWORD code;
  w32::DWORD inputSize;
  w32::DWORD outputSize;
  w32sim::Board board;  // the board whose driver knows it
};

// nullptr for a code that is none of the board driver's.
const BoardRequest* FindBoardRequest(w32::DWORD code);

// Carries out a request on the board's state; `in` is its input word, `out`
// receives its output words.  False when the input is out of range.
bool ApplyBoardRequest(w32::DWORD code, w32::DWORD in, w32sim::BoardState& board,
                       w32::DWORD out[2]);

}  // namespace w32::sim

#endif  // TESSEL_WIN32_SIM_BOARD_CODES_H
