/*
 * Loads a FEN position into a chess game square by square, and counts the leaves of the move tree
 * by making each move, recursing and taking it back.
 */
#include "tests/support/chess_fen.h"

#include <sstream>

namespace testsupport {

bool SetFen(CChessGame& game, const std::string& fen)
{
    game.InitBoard();
    std::istringstream in(fen);
    std::string board, side, castling = "-", ep = "-";
    // The defaults for castling, en passant and fifty stand when the text ends after the side.
    int fifty = 0;
    in >> board >> side >> castling >> ep >> fifty;
    for (int sq = 0; sq < 64; ++sq)
        game.SetSquare(sq, CChessGame::kEmpty, CChessGame::kEmpty);
    int sq = 0;
    for (char c : board) {
        if (c == '/')
            continue;
        if (c >= '1' && c <= '8') {
            sq += c - '0';
            continue;
        }
        // The index in this string is the piece code, and upper case means light: 'N' becomes code
        // 1, light.
        static const std::string kPieces = "pnbrqk";
        const char lower = static_cast<char>(c | 0x20);
        const size_t p = kPieces.find(lower);
        if (p == std::string::npos || sq >= 64)
            return false;
        game.SetSquare(sq++, c == lower ? CChessGame::kDark : CChessGame::kLight, static_cast<int>(p));
    }
    if (sq != 64 || (side != "w" && side != "b"))
        return false;
    game.SetSideToMove(side == "b" ? 1 : 0);
    int rights = 0;
    for (char c : castling)
        rights |= c == 'K' ? 1 : c == 'Q' ? 2 : c == 'k' ? 4 : c == 'q' ? 8 : 0;
    game.SetCastlingRights(rights);
    // Square 0 is a8 and ranks run downwards, so "e3" gives 4 + 8 * (8 - 3) = 44.
    if (ep.size() == 2)
        game.SetEnPassant((ep[0] - 'a') + 8 * (8 - (ep[1] - '0')));
    else
        game.SetEnPassant(-1);
    game.SetFifty(fifty);
    game.RefreshHash();
    return true;
}

uint64_t Perft(CChessGame& game, int depth)
{
    if (depth == 0)
        return 1;
    game.GenerateMoves(false);
    const int ply = game.Ply();
    uint64_t nodes = 0;
    for (int i = game.FirstIndex(ply); i < game.EndIndex(ply); ++i) {
        // A refused move is skipped without TakeBack; only an accepted one is undone.
        if (!game.MakeMove(game.MoveAt(i)))
            continue;
        nodes += Perft(game, depth - 1);
        game.TakeBack();
    }
    return nodes;
}

}  // namespace testsupport
