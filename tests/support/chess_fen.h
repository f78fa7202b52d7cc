#pragma once
// Sets a chess position from FEN text (board, side, castling, en passant, optional fifty).
#include <cstdint>
#include <string>

#include "script/chess/chess_game.h"

namespace testsupport {

// False when the text is not a position; the game's record is emptied either way.
bool SetFen(CChessGame& game, const std::string& fen);

// Leaf count of the legal move tree below the current position.
uint64_t Perft(CChessGame& game, int depth);

}  // namespace testsupport
