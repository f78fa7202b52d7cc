/*
 * Keeps a chess position and applies the rules to it: lists moves, makes and undoes them, tells
 * when the game has ended, and stores games as bytes in record stores. GenerateMoves lists moves
 * without asking whether they leave the king attacked; MakeMove finds that out by playing the move
 * and undoing it with TakeBack. They share s_, whose record holds what an undo needs, and moves_,
 * indexed through s_.first. Hash keys must be drawn before a board is set up, and the list
 * generated with reset before FindMove or GameState reads it.
 */
#include "script/chess/chess_game.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/engine_file.h"
#include "core/format_text.h"
#include "core/record_store.h"

namespace {

// 10 x 12 frame around the board: -1 off the board, else the square.
constexpr std::array<int8_t, 120> MakeMailbox()
{
    std::array<int8_t, 120> m{};
    for (int i = 0; i < 120; ++i) {
        const int row = i / 10;
        const int col = i % 10;
        // Two spare rows above and below take the knight's two-row jump, while one spare column on
        // each side is enough: two steps right from column 8 land in column 0 of the next row,
        // which is also -1.
        m[i] = (row >= 2 && row <= 9 && col >= 1 && col <= 8) ? static_cast<int8_t>(8 * (row - 2) + col - 1) : -1;
    }
    return m;
}
constexpr std::array<int8_t, 120> kMailbox = MakeMailbox();

// Gives a square's place in the frame, the inverse of kMailbox: square 0 is at 21 and square 63 at
// 21 + 70 + 7 = 98. With steps of at most 21 a lookup stays within 0 to 119, so it needs no bounds
// check.
constexpr int Frame(int square) { return 21 + 10 * (square >> 3) + (square & 7); }

constexpr bool kSlides[6] = {false, false, true, true, true, false};
constexpr int kDirectionCount[6] = {0, 8, 4, 4, 8, 8};
// Steps in the frame by piece code: a row counts 10 and a column 1, so the knight's -21 is two
// rows towards row 0 and one column left. Only the first kDirectionCount entries are read; pawn
// moves are written out where they are needed.
constexpr int kDirections[6][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-21, -19, -12, -8, 8, 12, 19, 21},
    {-11, -9, 9, 11, 0, 0, 0, 0},
    {-10, -1, 1, 10, 0, 0, 0, 0},
    {-11, -10, -9, -1, 1, 9, 10, 11},
    {-11, -10, -9, -1, 1, 9, 10, 11},
};

// The castling rights that survive a move touching a square. Bits 1 and 2 stand for the king's
// moves 60 to 62 and 60 to 58, bits 4 and 8 for 4 to 6 and 4 to 2. A king's square clears two
// bits, a corner one: 60 holds 12, so 15 & 12 leaves only the other side's rights.
constexpr std::array<int8_t, 64> MakeCastlingMask()
{
    std::array<int8_t, 64> m{};
    for (auto& v : m)
        v = 15;
    m[0] = 7;
    m[4] = 3;
    m[7] = 11;
    m[56] = 13;
    m[60] = 12;
    m[63] = 14;
    return m;
}
constexpr std::array<int8_t, 64> kCastlingMask = MakeCastlingMask();

constexpr int8_t kBackRow[8] = {3, 1, 2, 4, 5, 2, 1, 3};

bool ValidSquare(int s) { return s >= 0 && s < 64; }
// None, or a square of rows 2 to 5: a double step's target is on row 3 or 4, and the square is
// one row behind it for the side that made it, also when that side made the other side's double
// step from a list that was not generated again.
bool ValidEnPassant(int e) { return e == -1 || (e >= 16 && e < 48); }

CString8 StoreName(int slot)
{
    char text[32] = {};
    FormatText(text, "brd%d", slot);
    return CString8(text);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads little-endian values from a byte block and moves on past them. The read methods check
// nothing, so the caller has to ask Has for the whole stretch first.
class Reader {
public:
    Reader(const uint8_t* data, int length) : data_(data), length_(length) {}
    // Subtracts from the length instead of adding to the position, so a large n cannot overflow
    // the sum.
    bool Has(int n) const { return n >= 0 && pos_ <= length_ - n; }
    int8_t S8() { return static_cast<int8_t>(data_[pos_++]); }
    uint8_t U8() { return data_[pos_++]; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(data_[pos_++]) << (8 * i);
        return v;
    }
    int16_t S16()
    {
        const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return static_cast<int16_t>(v);
    }

private:
    const uint8_t* data_;
    int length_;
    int pos_ = 0;
};

}  // namespace

// The move list gets its full size once and is never grown; Push drops moves beyond it.
CChessGame::CChessGame(PackageFiles files) : moves_(kMoveListSize), files_(files)
{
    keys_.Seed(kKeySeed);
}

// Prepares the book, the hash keys and the limits but leaves the squares alone. InitBoard sets
// those up and must come afterwards, because it hashes the board with these keys.
void CChessGame::NewGame()
{
    LoadOpeningBook();
    InitHashKeys();
    s_.secondLimit = kDefaultSecondLimit;
    s_.firstLimit = kDefaultFirstLimit;
    limitsState_ = 2;
}

void CChessGame::InitBoard()
{
    for (int col = 0; col < 8; ++col) {
        s_.colour[col] = kDark;
        s_.piece[col] = kBackRow[col];
        s_.colour[8 + col] = kDark;
        s_.piece[8 + col] = kPawn;
        s_.colour[48 + col] = kLight;
        s_.piece[48 + col] = kPawn;
        s_.colour[56 + col] = kLight;
        s_.piece[56 + col] = kBackRow[col];
    }
    for (int sq = 16; sq < 48; ++sq) {
        s_.colour[sq] = kEmpty;
        s_.piece[sq] = kEmpty;
    }
    std::memset(s_.captured, 0, sizeof s_.captured);
    s_.side = 0;
    s_.otherSide = 1;
    s_.castling = 15;
    s_.enPassant = -1;
    s_.fifty = 0;
    s_.ply = 0;
    s_.recordedCount = 0;
    // Comes after the side and the en passant square are set, since both enter the hash.
    s_.hash = ComputeHash();
    // The list of ply 0 starts here; GenerateMoves builds its end from this entry.
    s_.first[0] = 0;
    limitsState_ = 2;
}

// Each draw supplies 15 bits, so 32 draws are shifted one place further each time and combined by
// XOR to reach all 32 bits. Bit 0 comes from the first draw alone, bit 31 from draws 17 to 31.
uint32_t CChessGame::HashRandom()
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r ^= (keys_.Next() & 0x7FFFu) << i;
    return r;
}

// The order of the draws decides which key gets which number. Saved games contain hashes, so a
// different order or seed would keep them from matching newly computed ones.
void CChessGame::InitHashKeys()
{
    for (auto& colour : pieceKeys_)
        for (auto& piece : colour)
            for (auto& key : piece)
                key = HashRandom();
    sideKey_ = HashRandom();
    for (auto& key : epKeys_)
        key = HashRandom();
}

// Computes the hash from the whole board rather than updating it, so edited squares are picked up
// too. Castling rights are not part of it: positions that differ only in those hash alike.
uint32_t CChessGame::ComputeHash() const
{
    uint32_t h = 0;
    for (int sq = 0; sq < 64; ++sq) {
        const int c = s_.colour[sq];
        const int p = s_.piece[sq];
        // Edited squares may hold a colour without a piece: nothing to hash.
        if ((c == 0 || c == 1) && p >= 0 && p < 6)
            h ^= pieceKeys_[c][p][sq];
    }
    if (s_.side == 1)
        h ^= sideKey_;
    if (ValidSquare(s_.enPassant))
        h ^= epKeys_[s_.enPassant];
    return h;
}

// Tells whether side s attacks square t, by following every piece of s outward. Pawns count by
// their diagonals even when t is empty, which the castling test relies on for empty squares.
bool CChessGame::IsAttacked(int t, int s) const
{
    for (int i = 0; i < 64; ++i) {
        if (s_.colour[i] != s)
            continue;
        const int p = s_.piece[i];
        if (p == kPawn) {
            if (s == 1) {
                // The column test stops a capture from wrapping round the edge: from square 8, 8 +
                // 7 = 15 is the far end of the same row.
                if ((Column(i) != 0 && i + 7 == t) || (Column(i) != 7 && i + 9 == t))
                    return true;
            } else {
                if ((Column(i) != 0 && i - 9 == t) || (Column(i) != 7 && i - 7 == t))
                    return true;
            }
            continue;
        }
        if (p < 1 || p > 5)
            continue;
        for (int d = 0; d < kDirectionCount[p]; ++d) {
            int n = i;
            for (;;) {
                n = kMailbox[Frame(n) + kDirections[p][d]];
                if (n == -1)
                    break;
                // Tested before the blocking check, so an occupied target still counts as attacked
                // while squares behind it do not.
                if (n == t)
                    return true;
                if (s_.colour[n] != kEmpty || !kSlides[p])
                    break;
            }
        }
    }
    return false;
}

// A side without a king, possible on an edited board, counts as in check, so MakeMove refuses its
// moves unless they promote nothing and still leave no king to find.
bool CChessGame::InCheck(int colour) const
{
    for (int i = 0; i < 64; ++i)
        if (s_.colour[i] == colour && s_.piece[i] == kKing)
            return IsAttacked(i, 1 - colour);
    return true;
}

// Appends to the list of the current ply, whose end is first[ply + 1]. When the list is full the
// move is silently dropped.
void CChessGame::Push(int from, int to, int promotion, uint8_t flags)
{
    const int end = s_.first[s_.ply + 1];
    if (end < 0 || end >= kMoveListSize)
        return;
    moves_[end] = ChessMove{static_cast<int8_t>(from), static_cast<int8_t>(to), static_cast<int8_t>(promotion), flags};
    s_.first[s_.ply + 1] = static_cast<int16_t>(end + 1);
}

// FindMove picks a promotion by its distance from the first of the four, so they must stay
// adjacent and in this order.
void CChessGame::AddPromotions(int from, int to, uint8_t flags)
{
    for (int p = kKnight; p <= kQueen; ++p)
        Push(from, to, p, static_cast<uint8_t>(flags | kFlagPromotion));
}

void CChessGame::AddMove(int from, int to, uint8_t flags)
{
    if (flags & kFlagPawn) {
        const bool lastRow = s_.side == 0 ? to < 8 : to >= 56;
        if (lastRow) {
            AddPromotions(from, to, flags);
            return;
        }
    }
    Push(from, to, 0, flags);
}

// Lists the moves of the side to move for the current ply. Lists lie one after another in moves_:
// that of ply n runs from first[n] to first[n + 1], so a deeper ply starts where the one above it
// ended. With reset the list is that of ply 0.
void CChessGame::GenerateMoves(bool reset)
{
    if (reset)
        s_.ply = 0;
    // first[ply + 1] is the last entry of the table.
    if (s_.ply < 0 || s_.ply > kMaxPly - 2)
        return;
    // Makes the list empty before Push extends it. A start outside the list puts the end at the
    // limit instead, so that Push adds nothing.
    s_.first[s_.ply + 1] = s_.first[s_.ply];
    if (s_.first[s_.ply] < 0 || s_.first[s_.ply] > kMoveListSize)
        s_.first[s_.ply + 1] = static_cast<int16_t>(kMoveListSize);
    const int side = s_.side;
    const int other = s_.otherSide;
    for (int i = 0; i < 64; ++i) {
        if (s_.colour[i] != side)
            continue;
        const int p = s_.piece[i];
        if (p == kPawn) {
            // Pawn flags are given as numbers: 16 for a plain step, 17 for a capture, 24 for a
            // double step and 21 for an en passant capture. Side 1 moves towards higher squares,
            // side 0 towards lower ones.
            if (side == 1) {
                if (Column(i) != 0 && i + 7 < 64 && s_.colour[i + 7] == 0)
                    AddMove(i, i + 7, 17);
                if (Column(i) != 7 && i + 9 < 64 && s_.colour[i + 9] == 0)
                    AddMove(i, i + 9, 17);
                // The double step is nested in the single one because both squares ahead have to
                // be empty.
                if (i + 8 < 64 && s_.colour[i + 8] == kEmpty) {
                    AddMove(i, i + 8, 16);
                    if (i < 16 && s_.colour[i + 16] == kEmpty)
                        AddMove(i, i + 16, 24);
                }
            } else {
                if (Column(i) != 0 && i - 9 >= 0 && s_.colour[i - 9] == 1)
                    AddMove(i, i - 9, 17);
                if (Column(i) != 7 && i - 7 >= 0 && s_.colour[i - 7] == 1)
                    AddMove(i, i - 7, 17);
                if (i - 8 >= 0 && s_.colour[i - 8] == kEmpty) {
                    AddMove(i, i - 8, 16);
                    if (i >= 48 && s_.colour[i - 16] == kEmpty)
                        AddMove(i, i - 16, 24);
                }
            }
            continue;
        }
        if (p < 1 || p > 5)
            continue;
        for (int d = 0; d < kDirectionCount[p]; ++d) {
            int n = i;
            for (;;) {
                n = kMailbox[Frame(n) + kDirections[p][d]];
                if (n == -1)
                    break;
                if (s_.colour[n] != kEmpty) {
                    if (s_.colour[n] == other)
                        AddMove(i, n, kFlagCapture);
                    break;
                }
                AddMove(i, n, 0);
                if (!kSlides[p])
                    break;
            }
        }
    }
    // Only the rights are looked at here. Whether the squares between are empty and the king's
    // path is free of attack is left to MakeMove.
    if (side == 1) {
        if (s_.castling & 4)
            AddMove(4, 6, kFlagCastling);
        if (s_.castling & 8)
            AddMove(4, 2, kFlagCastling);
    } else {
        if (s_.castling & 1)
            AddMove(60, 62, kFlagCastling);
        if (s_.castling & 2)
            AddMove(60, 58, kFlagCastling);
    }
    // e is the square the pawn passed over. After side 1 plays 12 to 28, e is 20, and a pawn of
    // side 0 on 27 or 29 may take by moving to 20.
    const int e = s_.enPassant;
    if (ValidSquare(e)) {
        auto pawnAt = [&](int sq, int colour) {
            return ValidSquare(sq) && s_.colour[sq] == colour && s_.piece[sq] == kPawn;
        };
        if (side == 0) {
            if (Column(e) != 0 && pawnAt(e + 7, 0))
                AddMove(e + 7, e, 21);
            if (Column(e) != 7 && pawnAt(e + 9, 0))
                AddMove(e + 9, e, 21);
        } else {
            if (Column(e) != 0 && pawnAt(e - 9, 1))
                AddMove(e - 9, e, 21);
            if (Column(e) != 7 && pawnAt(e - 7, 1))
                AddMove(e - 7, e, 21);
        }
    }
}

// Plays a move for the side to move and returns false with the position unchanged when it is
// refused. Success means the move was legal as far as the king's safety goes; whether the piece
// can move that way is taken from the generated list.
bool CChessGame::MakeMove(ChessMove m)
{
    const int from = m.from;
    const int to = m.to;
    if (!ValidSquare(from) || !ValidSquare(to))
        return false;
    // The record is full: the move cannot be taken back, so it is not made.
    if (s_.recordedCount < 0 || s_.recordedCount >= kMaxRecord)
        return false;
    const int side = s_.side;
    const int other = s_.otherSide;
    if (m.flags & kFlagCastling) {
        if (InCheck(side))
            return false;
        // The two lists differ on the long side: the square next to the rook, 57 or 1, must be
        // empty but may be attacked, since the king does not cross it.
        auto clear = [&](std::initializer_list<int> empty, std::initializer_list<int> safe) {
            for (int sq : empty)
                if (s_.colour[sq] != kEmpty)
                    return false;
            for (int sq : safe)
                if (IsAttacked(sq, other))
                    return false;
            return true;
        };
        int rookFrom = -1;
        int rookTo = -1;
        switch (to) {
        case 62:
            if (!clear({61, 62}, {61, 62}))
                return false;
            rookFrom = 63, rookTo = 61;
            break;
        case 58:
            if (!clear({57, 58, 59}, {58, 59}))
                return false;
            rookFrom = 56, rookTo = 59;
            break;
        case 6:
            if (!clear({5, 6}, {5, 6}))
                return false;
            rookFrom = 7, rookTo = 5;
            break;
        case 2:
            if (!clear({1, 2, 3}, {2, 3}))
                return false;
            rookFrom = 0, rookTo = 3;
            break;
        default:
            break;
        }
        // Only the rook is moved here; the king follows through the common code below. All
        // castling refusals come before this point, so none leaves a rook displaced.
        if (rookFrom >= 0) {
            s_.colour[rookTo] = s_.colour[rookFrom];
            s_.piece[rookTo] = s_.piece[rookFrom];
            s_.colour[rookFrom] = kEmpty;
            s_.piece[rookFrom] = kEmpty;
        }
    }
    // The entry keeps the state from before the move, so it must be filled before castling rights,
    // counters or squares change. Its hash is also what RepetitionCount compares.
    ChessRecordEntry& entry = s_.record[s_.recordedCount];
    entry.move = m;
    // An edited square may hold a piece code under the empty colour: only a coloured square is taken.
    entry.captured = s_.colour[to] == kEmpty ? kEmpty : s_.piece[to];
    entry.castling = s_.castling;
    entry.enPassant = s_.enPassant;
    entry.fifty = s_.fifty;
    entry.hash = s_.hash;
    // An en passant victim does not stand on the target square, so it is not counted here, and
    // TakeBack puts it back without touching the count.
    if (s_.colour[to] != kEmpty && !(m.flags & kFlagDoubleStep)) {
        const int p = s_.piece[to];
        if (p >= 0 && p < 6 && (other == 0 || other == 1))
            ++s_.captured[other][p];
    }
    // ply indexes first[]: it stays inside the table, so every game can be saved and loaded.
    s_.ply = std::min(s_.ply + 1, kMaxPly - 1);
    ++s_.recordedCount;
    // Both ends are masked: leaving a corner or a king's square loses rights, and so does a
    // capture there. Taking on 63 gives 15 & 14 = 14, which ends the castling from 60 to 62.
    s_.castling = static_cast<int8_t>(s_.castling & kCastlingMask[from] & kCastlingMask[to]);
    // Stores the square passed over: side 0 going from 52 to 36 gives 36 + 8 = 44. It lasts for
    // one reply, as any other move clears it.
    if (m.flags & kFlagDoubleStep)
        s_.enPassant = static_cast<int8_t>(side == 0 ? to + 8 : to - 8);
    else
        s_.enPassant = -1;
    if (m.flags & (kFlagCapture | kFlagPawn))
        s_.fifty = 0;
    else
        s_.fifty = static_cast<int8_t>(static_cast<uint8_t>(s_.fifty) + 1);  // wraps after 127
    s_.colour[to] = static_cast<int8_t>(side);
    // Reads the source square, so it has to come before that square is emptied.
    s_.piece[to] = (m.flags & kFlagPromotion) ? m.promotion : s_.piece[from];
    s_.colour[from] = kEmpty;
    s_.piece[from] = kEmpty;
    if (m.flags & kFlagEnPassant) {
        const int victim = side == 0 ? to + 8 : to - 8;
        if (ValidSquare(victim)) {
            s_.colour[victim] = kEmpty;
            s_.piece[victim] = kEmpty;
        }
    }
    // TakeBack begins by swapping the sides back, so they must be swapped before it may be called.
    // The hash is computed only for a move that stays; a refused one gets its old hash from the
    // entry.
    std::swap(s_.side, s_.otherSide);
    if (InCheck(side)) {
        TakeBack();
        return false;
    }
    s_.hash = ComputeHash();
    return true;
}

// Undoes the latest recorded move from its entry; with nothing recorded it does nothing. The board
// must be as that move left it, since the moved piece is read from the target square.
void CChessGame::TakeBack()
{
    if (s_.recordedCount < 1 || s_.recordedCount > kMaxRecord)
        return;
    // From here on side is the player who made the move and other the one whose piece was taken.
    std::swap(s_.side, s_.otherSide);
    s_.ply = std::max(s_.ply - 1, 0);
    --s_.recordedCount;
    const ChessRecordEntry& entry = s_.record[s_.recordedCount];
    const int from = entry.move.from;
    const int to = entry.move.to;
    const uint8_t flags = entry.move.flags;
    s_.castling = entry.castling;
    s_.enPassant = entry.enPassant;
    s_.fifty = entry.fifty;
    s_.hash = entry.hash;
    if (!ValidSquare(from) || !ValidSquare(to))
        return;
    const int side = s_.side;
    const int other = s_.otherSide;
    // A promoted piece goes back as the pawn it was, so the piece on the target cannot be used.
    const int8_t moved = (flags & kFlagPromotion) ? kPawn : s_.piece[to];
    // A loaded entry may name a move that left nothing on its target: the source stays empty.
    s_.colour[from] = moved == kEmpty ? kEmpty : static_cast<int8_t>(side);
    s_.piece[from] = moved;
    if (entry.captured != kEmpty) {
        s_.colour[to] = static_cast<int8_t>(other);
        s_.piece[to] = entry.captured;
        const int p = entry.captured;
        if (p >= 0 && p < 6 && (other == 0 || other == 1))
            --s_.captured[other][p];
    } else {
        s_.colour[to] = kEmpty;
        s_.piece[to] = kEmpty;
    }
    if (flags & kFlagCastling) {
        int rookFrom = -1;
        int rookTo = -1;
        switch (to) {
        case 2: rookFrom = 3, rookTo = 0; break;
        case 6: rookFrom = 5, rookTo = 7; break;
        case 58: rookFrom = 59, rookTo = 56; break;
        case 62: rookFrom = 61, rookTo = 63; break;
        default: break;
        }
        if (rookFrom >= 0) {
            s_.colour[rookTo] = static_cast<int8_t>(side);
            s_.piece[rookTo] = kRook;
            s_.colour[rookFrom] = kEmpty;
            s_.piece[rookFrom] = kEmpty;
        }
    }
    // The victim stood one row behind the target as seen by the mover: for side 0 capturing on 20,
    // the pawn returns to 28.
    if (flags & kFlagEnPassant) {
        const int victim = side == 1 ? to - 8 : to + 8;
        if (ValidSquare(victim)) {
            s_.colour[victim] = static_cast<int8_t>(other);
            s_.piece[victim] = kPawn;
        }
    }
}

// Counts the earlier positions whose hash equals the present one, which is not in the record
// itself. Captures and pawn moves cannot be reversed, so the search goes back only fifty entries:
// with 10 moves recorded and fifty at 4 it looks at entries 6 to 9.
int CChessGame::RepetitionCount() const
{
    const int end = std::min<int>(s_.recordedCount, kMaxRecord);
    int count = 0;
    for (int i = std::max(0, s_.recordedCount - s_.fifty); i < end; ++i)
        if (s_.record[i].hash == s_.hash)
            ++count;
    return count;
}

// Returns 0 while the game goes on, 1 when side 0 is mated, 2 when side 1 is, 3 for stalemate, 4
// for repetition and 5 for the move-count draw. It tries moves until one can be made, so the list
// of ply 0 must belong to the present position.
int CChessGame::GameState()
{
    bool any = false;
    const int begin = std::max<int>(0, s_.first[0]);
    const int end = std::min<int>(kMoveListSize, s_.first[1]);
    for (int i = begin; i < end; ++i) {
        if (MakeMove(moves_[i])) {
            TakeBack();
            any = true;
            break;
        }
    }
    if (!any) {
        if (InCheck(s_.side))
            return s_.side == 0 ? 1 : 2;
        return 3;
    }
    if (RepetitionCount() >= 3)
        return 4;
    // The counter goes up with each side's move, so 100 means fifty moves by both.
    if (s_.fifty >= 100)
        return 5;
    return 0;
}

// Returns an index into the list for MoveAt, or -1. Coordinates are column then row: (4, 6) to (4,
// 4) is 52 to 36. A move found here can still be refused by MakeMove.
int CChessGame::FindMove(int x1, int y1, int x2, int y2, int choice) const
{
    if (x1 < 0 || x1 > 7 || y1 < 0 || y1 > 7 || x2 < 0 || x2 > 7 || y2 < 0 || y2 > 7)
        return -1;
    const int from = x1 + 8 * y1;
    const int to = x2 + 8 * y2;
    const int begin = std::max<int>(0, s_.first[0]);
    const int end = std::min<int>(kMoveListSize, s_.first[1]);
    for (int i = begin; i < end; ++i) {
        const ChessMove& m = moves_[i];
        if (m.from != from || m.to != to)
            continue;
        // Promotions come in fours: knight, bishop, rook, queen.
        if (!(m.flags & kFlagPromotion) || i + 3 >= end)
            return i;
        // The choice counts in opposite directions for the two sides: 1 is the knight for side 0
        // but the queen for side 1. Other values than 1 to 3 give the queen for side 0 and the
        // knight for side 1.
        if (s_.side == 0)
            return choice == 1 ? i : choice == 2 ? i + 1 : choice == 3 ? i + 2 : i + 3;
        return choice == 1 ? i + 3 : choice == 2 ? i + 2 : choice == 3 ? i + 1 : i;
    }
    return -1;
}

ChessMove CChessGame::MoveAt(int index) const
{
    if (index < 0 || index >= kMoveListSize)
        return ChessMove{};
    return moves_[index];
}

// State 1 marks limits set through this call; a new game, a new board and a load put it back to 2.
void CChessGame::SetLimits(int32_t first, int32_t second)
{
    s_.firstLimit = first;
    s_.secondLimit = second;
    limitsState_ = 1;
}

// Copies only colours and pieces. Side to move, castling rights, en passant square and record are
// not part of the backup.
void CChessGame::BackupBoard()
{
    std::memcpy(backupColour_, s_.colour, sizeof backupColour_);
    std::memcpy(backupPiece_, s_.piece, sizeof backupPiece_);
}

// Stores the codes as given and changes nothing else: hash, castling rights and move list stay as
// they were, and the next move made computes the hash afresh.
bool CChessGame::SetSquare(int square, int colour, int piece)
{
    if (!ValidSquare(square))
        return false;
    s_.colour[square] = static_cast<int8_t>(colour);
    s_.piece[square] = static_cast<int8_t>(piece);
    return true;
}

bool CChessGame::SetBackupSquare(int square, int colour, int piece)
{
    if (!ValidSquare(square))
        return false;
    backupColour_[square] = static_cast<int8_t>(colour);
    backupPiece_[square] = static_cast<int8_t>(piece);
    return true;
}

// Any value but 0 means side 1. Both fields are set together because Validate and the attack tests
// depend on them being opposites.
void CChessGame::SetSideToMove(int side)
{
    s_.side = static_cast<int8_t>(side ? 1 : 0);
    s_.otherSide = static_cast<int8_t>(1 - s_.side);
}

void CChessGame::SetEnPassant(int square)
{
    s_.enPassant = static_cast<int8_t>(ValidEnPassant(square) ? square : -1);
}

void CChessGame::LoadOpeningBook()
{
    // Emptied first, so a failed read cannot leave an earlier book in place.
    book_.clear();
    CEngineFile file;
    if (!file.Open(files_, CString8("book.bin"), CEngineFile::kRead, false))
        return;
    // A book past the cap, or one whose read is cut short, stays empty as a missing one does.
    std::vector<uint8_t> bytes;
    if (file.ReadWithin(CString8("book.bin"), kMaxBookBytes, bytes) != CEngineFile::ReadEnd::kRead)
        return;
    // No descrambling key is built in: the book is kept as read.
    book_ = std::move(bytes);
}

// Writes the position in the order in which LoadBytes reads it; the two must change together. An
// entry takes 12 bytes, eight single ones and the hash. The moves of the list are not written,
// only the table of its bounds.
std::vector<uint8_t> CChessGame::SaveBytes() const
{
    // The clamped number is both written as the count and used for the loop, so the count always
    // fits the entries that follow.
    const int n = std::clamp<int>(s_.recordedCount, 0, kMaxRecord);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(kSaveFixedBytes + kSaveEntryBytes * n));
    for (int sq = 0; sq < 64; ++sq) {
        out.push_back(static_cast<uint8_t>(s_.colour[sq]));
        out.push_back(static_cast<uint8_t>(s_.piece[sq]));
    }
    for (int8_t v : {s_.side, s_.otherSide, s_.castling, s_.enPassant, s_.fifty})
        out.push_back(static_cast<uint8_t>(v));
    PutU32(out, s_.hash);
    PutU32(out, static_cast<uint32_t>(s_.ply));
    PutU32(out, static_cast<uint32_t>(n));
    for (int16_t f : s_.first) {
        out.push_back(static_cast<uint8_t>(f & 0xFF));
        out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(f) >> 8) & 0xFF));
    }
    for (int i = 0; i < n; ++i) {
        const ChessRecordEntry& e = s_.record[i];
        for (int8_t v : {e.move.from, e.move.to, e.move.promotion, static_cast<int8_t>(e.move.flags), e.captured,
                         e.castling, e.enPassant, e.fifty})
            out.push_back(static_cast<uint8_t>(v));
        PutU32(out, e.hash);
    }
    PutU32(out, static_cast<uint32_t>(s_.secondLimit));
    PutU32(out, static_cast<uint32_t>(s_.firstLimit));
    for (const auto& colour : s_.captured)
        for (uint8_t c : colour)
            out.push_back(c);
    return out;
}

// Refuses only what the engine never produces and what would reach outside its tables. Square
// codes and captured pieces are any bytes: the board editing stores them as given, and every use
// of a code as an index checks it.
bool CChessGame::Validate(const State& s)
{
    if ((s.side != 0 && s.side != 1) || s.otherSide != 1 - s.side)
        return false;
    if (s.castling < 0 || s.castling > 15 || !ValidEnPassant(s.enPassant))
        return false;
    if (s.ply < 0 || s.ply > kMaxPly - 1)
        return false;
    if (s.recordedCount < 0 || s.recordedCount > kMaxRecord)
        return false;
    // The list size itself is allowed, because an entry may be the end of a full list, one past
    // its last move.
    for (int16_t f : s.first)
        if (f < 0 || f > kMoveListSize)
            return false;
    for (int i = 0; i < s.recordedCount; ++i) {
        const ChessRecordEntry& e = s.record[i];
        if (!ValidSquare(e.move.from) || !ValidSquare(e.move.to) || e.move.promotion < 0 || e.move.promotion > 4)
            return false;
        if (e.castling < 0 || e.castling > 15 || !ValidEnPassant(e.enPassant))
            return false;
    }
    return true;
}

// Reads into a separate state and replaces the game only after all checks pass, so a refused block
// leaves it untouched. Bytes beyond the expected end are ignored. The list has to be generated
// again afterwards, as its moves are not in the data.
bool CChessGame::LoadBytes(const uint8_t* data, int length)
{
    Reader r(data, length);
    if (!data || !r.Has(kSaveFixedBytes))
        return false;
    auto next = std::make_unique<State>();
    State& s = *next;
    for (int sq = 0; sq < 64; ++sq) {
        s.colour[sq] = r.S8();
        s.piece[sq] = r.S8();
    }
    s.side = r.S8();
    s.otherSide = r.S8();
    s.castling = r.S8();
    s.enPassant = r.S8();
    s.fifty = r.S8();
    s.hash = r.U32();
    s.ply = static_cast<int32_t>(r.U32());
    s.recordedCount = static_cast<int32_t>(r.U32());
    // Checked before the count is multiplied or used as an index; Validate runs too late for that.
    if (s.recordedCount < 0 || s.recordedCount > kMaxRecord)
        return false;
    for (auto& f : s.first)
        f = r.S16();
    // The rest of the fixed part is 20 bytes after the entries.
    if (!r.Has(kSaveEntryBytes * s.recordedCount + 20))
        return false;
    for (int i = 0; i < s.recordedCount; ++i) {
        ChessRecordEntry& e = s.record[i];
        e.move.from = r.S8();
        e.move.to = r.S8();
        e.move.promotion = r.S8();
        e.move.flags = r.U8();
        e.captured = r.S8();
        e.castling = r.S8();
        e.enPassant = r.S8();
        e.fifty = r.S8();
        e.hash = r.U32();
    }
    s.secondLimit = static_cast<int32_t>(r.U32());
    s.firstLimit = static_cast<int32_t>(r.U32());
    for (auto& colour : s.captured)
        for (auto& c : colour)
            c = r.U8();
    if (!Validate(s))
        return false;
    s_ = s;
    limitsState_ = 2;
    return true;
}

// Each slot has its own store, "brd3" for slot 3, with the game in record 1. An existing record is
// overwritten, otherwise one is added.
bool CChessGame::SaveGame(int slot)
{
    const CString8 name = StoreName(slot);
    const std::vector<uint8_t> bytes = SaveBytes();
    auto store = RecordStore::openRecordStore(name, true);
    if (!store)
        return false;
    const int length = static_cast<int>(bytes.size());
    if (store->getRecordSize(1) >= 0) {
        if (!store->setRecord(1, bytes.data(), length))
            return false;
    } else {
        // Record 1 must be the game: a store that cannot give that id is replaced.
        if (store->getNextRecordId() != 1)
            store = RecordStore::createEmpty(name);
        if (!store || store->addRecord(bytes.data(), length) != 1)
            return false;
    }
    // The store's file is replaced atomically: a failed save keeps the old game.
    const bool saved = store->save();
    store->closeRecordStore();
    return saved;
}

bool CChessGame::LoadGame(int slot)
{
    auto store = RecordStore::openRecordStore(StoreName(slot), false);
    if (!store)
        return false;
    const int size = store->getRecordSize(1);
    // The size is bounded before the buffer is allocated, so a damaged record cannot ask for an
    // arbitrary amount of memory. LoadBytes then checks the contents.
    if (size < kSaveFixedBytes || size > kSaveMaxBytes)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (store->getRecord(1, bytes.data(), size) != size)
        return false;
    return LoadBytes(bytes.data(), size);
}
