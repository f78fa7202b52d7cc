// perft(5) from the start position (4,865,609 nodes) through the rules engine's generation, make
// and take-back, against a plain mailbox move generator written here, in nodes per second.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/ratio.h"
#include "script/chess/chess_game.h"

namespace {

constexpr int kDepth = 5;
// Perft counts the positions reached after exactly kDepth half-moves, not the ones passed on the
// way: 20, 400, 8,902, 197,281 and then 4,865,609 from the start position. Both sides are held to
// this total, so changing kDepth means changing kNodes with it.
constexpr uint64_t kNodes = 4865609;

uint64_t PerftOurs(CChessGame& game, int depth)
{
    if (depth == 0)
        return 1;
    // The list is made afresh for this position, and the ply is read before any move is made, so
    // the loop's bounds belong to this position and not to a deeper one.
    game.GenerateMoves(false);
    const int ply = game.Ply();
    uint64_t nodes = 0;
    for (int i = game.FirstIndex(ply); i < game.EndIndex(ply); ++i) {
        // A refused move adds no nodes and gets no TakeBack. An accepted one must be taken back
        // before the next index is tried.
        if (!game.MakeMove(game.MoveAt(i)))
            continue;
        nodes += PerftOurs(game, depth - 1);
        game.TakeBack();
    }
    return nodes;
}

void BM_PerftOurs(benchmark::State& state)
{
    CChessGame game(PackageFiles::kSkip);
    game.NewGame();
    game.InitBoard();
    // One game serves all the iterations, so every perft has to leave it back at the start
    // position. A make and take-back that do not match would show up as a wrong count in this or a
    // later iteration.
    for (auto _ : state) {
        game.GenerateMoves(true);
        const uint64_t nodes = PerftOurs(game, kDepth);
        if (nodes != kNodes) {
            state.SkipWithError("wrong node count");
            return;
        }
    }
    // Each iteration was checked to visit kNodes, so the constant can stand for the count. The
    // counter multiplies it by the iterations and divides by the time.
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PerftOurs)->Name("chess_perft5/ours")->Unit(benchmark::kMillisecond);

// The reference: a 10 x 12 mailbox; pieces 1 pawn .. 6 king, positive light, negative dark.
class Mailbox {
public:
    // Marks the border cells. It differs from 0 and from every signed piece value, so a slide
    // stops on it and no piece comparison matches it, which spares the move loops any range
    // checks.
    static constexpr int kOff = 7;

    Mailbox()
    {
        for (int& s : board_)
            s = kOff;
        // A square is row * 10 + column, with rows 2 to 9 and columns 1 to 8. Dark's back rank
        // starts at 21 and light's at 91, so the kings stand on 25 and 95. Two border rows above
        // and below keep a knight's jump inside the array: 21 - 21 is 0 and 98 + 21 is 119.
        const int back[8] = {4, 2, 3, 5, 6, 3, 2, 4};
        for (int x = 0; x < 8; ++x) {
            board_[21 + x] = -back[x];
            board_[31 + x] = -1;
            for (int y = 2; y < 6; ++y)
                board_[21 + 10 * y + x] = 0;
            board_[81 + x] = 1;
            board_[91 + x] = back[x];
        }
        kings_[0] = 95;
        kings_[1] = 25;
    }

    uint64_t Perft(int depth)
    {
        if (depth == 0)
            return 1;
        Move moves[256];
        const int n = Generate(moves);
        uint64_t nodes = 0;
        for (int i = 0; i < n; ++i) {
            const Undo u = Make(moves[i]);
            // Generate does not test whether a move leaves its own king attacked, so that is done
            // here. Make has already switched side_, which makes 1 - side_ the player who just
            // moved and side_ the attacker.
            if (!Attacked(kings_[1 - side_], side_))
                nodes += Perft(depth - 1);
            Unmake(moves[i], u);
        }
        return nodes;
    }

private:
    struct Move {
        int from, to, promotion;
        bool enPassant, castle, doubleStep;
    };
    // What Make cannot work out again from the move alone. The side and the king's square are not
    // kept, because Unmake gets them by flipping side_ and from the move's origin.
    struct Undo {
        int captured, castling, ep;
    };

    // Square attacked by a piece of colour by.
    bool Attacked(int sq, int by) const
    {
        const int sign = by == 0 ? 1 : -1;
        // The search runs outwards from sq, so the pawn offset is the reverse of a pawn's advance:
        // light pawns move by -10, and one attacking sq stands at sq + 9 or sq + 11.
        const int pawnFrom = by == 0 ? 10 : -10;
        if (board_[sq + pawnFrom - 1] == sign || board_[sq + pawnFrom + 1] == sign)
            return true;
        for (int d : {-21, -19, -12, -8, 8, 12, 19, 21})
            if (board_[sq + d] == 2 * sign)
                return true;
        for (int d : {-11, -9, 9, 11}) {
            int t = sq + d;
            while (board_[t] == 0)
                t += d;
            if (board_[t] == 3 * sign || board_[t] == 5 * sign)
                return true;
        }
        for (int d : {-10, -1, 1, 10}) {
            int t = sq + d;
            while (board_[t] == 0)
                t += d;
            if (board_[t] == 4 * sign || board_[t] == 5 * sign)
                return true;
        }
        for (int d : {-11, -10, -9, -1, 1, 9, 10, 11})
            if (board_[sq + d] == 6 * sign)
                return true;
        return false;
    }

    int Generate(Move* out) const
    {
        int n = 0;
        const int sign = side_ == 0 ? 1 : -1;
        const int up = side_ == 0 ? -10 : 10;
        auto add = [&](int from, int to, bool ep = false, bool castle = false, bool dbl = false) {
            const int row = to / 10;
            // A pawn reaching either end row yields four moves, one each for pieces 2 to 5. Perft
            // counts them separately.
            if (std::abs(board_[from]) == 1 && (row == 2 || row == 9)) {
                for (int p = 2; p <= 5; ++p)
                    out[n++] = {from, to, p, false, false, false};
            } else {
                out[n++] = {from, to, 0, ep, castle, dbl};
            }
        };
        for (int sq = 21; sq < 99; ++sq) {
            const int p = board_[sq] * sign;
            // The border test matters when light moves, as kOff times 1 is positive and would pass
            // for a piece.
            if (p <= 0 || board_[sq] == kOff)
                continue;
            if (p == 1) {
                if (board_[sq + up] == 0) {
                    add(sq, sq + up);
                    const int startRow = side_ == 0 ? 8 : 3;
                    if (sq / 10 == startRow && board_[sq + 2 * up] == 0)
                        add(sq, sq + 2 * up, false, false, true);
                }
                for (int d : {up - 1, up + 1}) {
                    const int t = sq + d;
                    // For dark, kOff * sign is negative and would look like an enemy, hence the
                    // explicit border test. With no en passant square ep_ is 0, which t cannot
                    // equal, since a pawn's targets here are 20 or higher.
                    if (board_[t] != kOff && board_[t] * sign < 0)
                        add(sq, t);
                    else if (t == ep_)
                        add(sq, t, true);
                }
                continue;
            }
            const bool slides = p == 3 || p == 4 || p == 5;
            static const int kKnight[8] = {-21, -19, -12, -8, 8, 12, 19, 21};
            static const int kKing[8] = {-11, -10, -9, -1, 1, 9, 10, 11};
            static const int kBishop[4] = {-11, -9, 9, 11};
            static const int kRook[4] = {-10, -1, 1, 10};
            // The queen shares the king's eight directions; slides is what lets her go on past the
            // first square.
            const int* dirs = p == 2 ? kKnight : p == 3 ? kBishop : p == 4 ? kRook : kKing;
            const int count = p == 3 || p == 4 ? 4 : 8;
            for (int k = 0; k < count; ++k) {
                int t = sq + dirs[k];
                while (board_[t] != kOff) {
                    if (board_[t] * sign > 0)
                        break;
                    add(sq, t);
                    if (board_[t] != 0 || !slides)
                        break;
                    t += dirs[k];
                }
            }
            if (p == 6) {
                const int them = 1 - side_;
                const int base = side_ == 0 ? 95 : 25;
                const int kingSide = side_ == 0 ? 1 : 4;
                const int queenSide = side_ == 0 ? 2 : 8;
                // The king may not castle out of, through or into an attacked square. On the queen
                // side base - 3 must be empty but may be attacked, as only the rook crosses it.
                if (sq == base && (castling_ & kingSide) && board_[base + 1] == 0 && board_[base + 2] == 0 &&
                    !Attacked(base, them) && !Attacked(base + 1, them) && !Attacked(base + 2, them))
                    add(sq, base + 2, false, true);
                if (sq == base && (castling_ & queenSide) && board_[base - 1] == 0 && board_[base - 2] == 0 &&
                    board_[base - 3] == 0 && !Attacked(base, them) && !Attacked(base - 1, them) &&
                    !Attacked(base - 2, them))
                    add(sq, base - 2, false, true);
            }
        }
        return n;
    }

    // Castling bits are 1 and 2 for light's king and queen side, 4 and 8 for dark's. A king's
    // square clears both of its side's bits.
    static int RightsLost(int sq)
    {
        switch (sq) {
        case 91: return 2;
        case 95: return 3;
        case 98: return 1;
        case 21: return 8;
        case 25: return 12;
        case 28: return 4;
        default: return 0;
        }
    }

    Undo Make(const Move& m)
    {
        Undo u{board_[m.to], castling_, ep_};
        const int sign = side_ == 0 ? 1 : -1;
        int piece = board_[m.from];
        board_[m.from] = 0;
        if (m.enPassant) {
            // The captured pawn stands beside the origin, one row behind the destination, so the
            // empty square saved above is replaced by the pawn.
            u.captured = board_[m.to + (side_ == 0 ? 10 : -10)];
            board_[m.to + (side_ == 0 ? 10 : -10)] = 0;
        }
        if (m.promotion)
            piece = m.promotion * sign;
        board_[m.to] = piece;
        if (std::abs(piece) == 6)
            kings_[side_] = m.to;
        if (m.castle) {
            const bool king = m.to > m.from;
            board_[king ? m.from + 1 : m.from - 1] = board_[king ? m.from + 3 : m.from - 4];
            board_[king ? m.from + 3 : m.from - 4] = 0;
        }
        // The destination counts too: capturing a rook on its corner ends that right. A bit still
        // set therefore means that king and rook are on their home squares, and Generate need not
        // look for the rook.
        castling_ &= ~(RightsLost(m.from) | RightsLost(m.to));
        // The square passed over: 85 to 65 gives 75, which a dark pawn on 64 reaches with +11. Any
        // other move clears it, so the chance lasts one reply.
        ep_ = m.doubleStep ? (m.from + m.to) / 2 : 0;
        side_ = 1 - side_;
        return u;
    }

    void Unmake(const Move& m, const Undo& u)
    {
        // The side goes back first, because the signs, the en passant offset and the kings_ entry
        // below are all the mover's.
        side_ = 1 - side_;
        const int sign = side_ == 0 ? 1 : -1;
        int piece = board_[m.to];
        if (m.promotion)
            piece = sign;
        board_[m.from] = piece;
        board_[m.to] = m.enPassant ? 0 : u.captured;
        if (m.enPassant)
            board_[m.to + (side_ == 0 ? 10 : -10)] = u.captured;
        if (std::abs(piece) == 6)
            kings_[side_] = m.from;
        if (m.castle) {
            const bool king = m.to > m.from;
            board_[king ? m.from + 3 : m.from - 4] = board_[king ? m.from + 1 : m.from - 1];
            board_[king ? m.from + 1 : m.from - 1] = 0;
        }
        castling_ = u.castling;
        ep_ = u.ep;
    }

    int board_[120] = {};
    int kings_[2] = {};
    int side_ = 0;
    int castling_ = 15;
    int ep_ = 0;
};

void BM_PerftReference(benchmark::State& state)
{
    for (auto _ : state) {
        // A new board each time puts its setup inside the timing, a tiny cost beside millions of
        // nodes.
        Mailbox board;
        const uint64_t nodes = board.Perft(kDepth);
        if (nodes != kNodes) {
            state.SkipWithError("wrong node count");
            return;
        }
    }
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PerftReference)->Name("chess_perft5/reference")->Unit(benchmark::kMillisecond);

}  // namespace

CORVELLO_REFERENCE("chess_perft5", "a plain mailbox move generator");

CORVELLO_BENCH_MAIN();
