#include "sim/board_codes.h"

#include <algorithm>
#include <array>

namespace w32::sim {

namespace {

constexpr std::array<BoardRequest, 9> Requests = {{
    {IOCTL_BOARD_SET_485_MODE, 4, 0, w32sim::Board::Rs485},
    {IOCTL_BOARD_CLEAR_RI, 0, 0, w32sim::Board::Rs232},
    {IOCTL_BOARD_SET_RI, 0, 0, w32sim::Board::Rs232},
    {IOCTL_BOARD_CLEAR_DCD, 0, 0, w32sim::Board::Rs232},
    {IOCTL_BOARD_SET_DCD, 0, 0, w32sim::Board::Rs232},
    {IOCTL_BOARD_GET_232_ROLE, 0, 4, w32sim::Board::Rs232},
    {IOCTL_BOARD_SET_232_ROLE, 4, 0, w32sim::Board::Rs232},
    {IOCTL_BOARD_GET_DETECTED, 0, 8, w32sim::Board::Rs232},
    {IOCTL_BOARD_GET_485_MODE, 0, 4, w32sim::Board::Rs485},
}};

}  // namespace

const BoardRequest* FindBoardRequest(w32::DWORD code) {
  const auto found = std::find_if(Requests.begin(), Requests.end(),
                                  [code](const BoardRequest& r) { return r.code == code; });
  return found == Requests.end() ? nullptr : &*found;
}

bool ApplyBoardRequest(w32::DWORD code, w32::DWORD in, w32sim::BoardState& board,
                       w32::DWORD out[2]) {
  switch (code) {
    case IOCTL_BOARD_SET_485_MODE:
      if (in < 0x80 || in > 0x83) return false;
      board.rs485Mode = in - 0x80;
      return true;
    case IOCTL_BOARD_CLEAR_RI:
    case IOCTL_BOARD_SET_RI:
      board.riOutput = code == IOCTL_BOARD_SET_RI;
      return true;
    case IOCTL_BOARD_CLEAR_DCD:
    case IOCTL_BOARD_SET_DCD:
      board.dcdOutput = code == IOCTL_BOARD_SET_DCD;
      return true;
    case IOCTL_BOARD_GET_232_ROLE:
      out[0] = board.rs232Role;
      return true;
    case IOCTL_BOARD_SET_232_ROLE:
      if (in > 2) return false;
      board.rs232Role = in;
      return true;
    case IOCTL_BOARD_GET_DETECTED:
      out[0] = board.detectedRole;
      out[1] = board.connected;
      return true;
    case IOCTL_BOARD_GET_485_MODE:
      out[0] = board.rs485Mode;
      return true;
  }
  return false;
}

}  // namespace w32::sim
