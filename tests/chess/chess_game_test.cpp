/*
 * Sets up chess positions, makes and takes back moves, and checks the engine's board, hash, game
 * state, saved bytes and opening book. The fixture gives each test a fresh engine at the start
 * position and a temporary folder that the saves go to. Play and State first generate moves with
 * reset, which brings the ply back to 0, while the recorded moves stay so that TakeBack can undo
 * them. Tests that need a deeper ply or an outdated move list call GenerateMoves, FindMove and
 * MakeMove themselves. SaveBytes serves throughout as the snapshot for "nothing changed" checks.
 */
#include "script/chess/chess_game.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/record_store.h"
#include "host/files.h"
#include "tests/support/chess_fen.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Perft;
using testsupport::SetFen;

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The saved bytes without ply and first[], which every generation with reset rewrites.
std::vector<uint8_t> Position(const CChessGame& game)
{
    std::vector<uint8_t> b = game.SaveBytes();
    // The later range is erased first, so the offsets of the earlier one still hold. These 64
    // bytes are first[], 2 bytes per ply; the 4 bytes at 137 are the ply.
    b.erase(b.begin() + 145, b.begin() + 209);
    b.erase(b.begin() + 137, b.begin() + 141);
    return b;
}

// Squares run row by row from a8 = 0 to h1 = 63, so row 0 is rank 8: e2 is 4 + 8 x 6 = 52. Only
// the first two characters are read, which lets a caller pass a whole move such as "e2e4" for its
// from square.
int Sq(const char* name) { return (name[0] - 'a') + 8 * (8 - (name[1] - '0')); }

class ChessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(folder.Path());
        host::SetDataDir("");
        game = std::make_unique<CChessGame>(PackageFiles::kSkip);
        // NewGame comes before InitBoard because the hash of the start position depends on it:
        // another NewGame followed by InitBoard gives a different hash.
        game->NewGame();
        game->InitBoard();
    }
    void TearDown() override { host::SetPackageDir(""); }

    // A failed ASSERT here leaves only this helper; the failure is recorded but the calling test
    // goes on.
    void Fen(const std::string& fen) { ASSERT_TRUE(SetFen(*game, fen)) << fen; }

    // Makes the move named by squares ("e2e4", "e7e8q"); false when it is not legal.
    bool Play(const std::string& move)
    {
        // The reset puts the new list at ply 0, so a test can play far more moves than there are
        // plies.
        game->GenerateMoves(true);
        // A move without a promotion letter keeps 4, which on a promotion means a queen for light
        // but a knight for dark.
        int choice = 4;
        if (move.size() == 5) {
            const char p = move[4];
            // The choice numbers differ by side: light 1..3 = N, B, R; dark 1..3 = Q, R, B.
            if (game->GetState().side == 0)
                choice = p == 'n' ? 1 : p == 'b' ? 2 : p == 'r' ? 3 : 4;
            else
                choice = p == 'q' ? 1 : p == 'r' ? 2 : p == 'b' ? 3 : 4;
        }
        const int from = Sq(move.c_str());
        const int to = Sq(move.c_str() + 2);
        // The low three bits are the column and the rest is the row: 52 gives column 4, row 6.
        const int i = game->FindMove(from & 7, from >> 3, to & 7, to >> 3, choice);
        // FindMove gives -1 for a move not in the list, and the && then keeps MoveAt from being
        // called with it.
        return i >= 0 && game->MakeMove(game->MoveAt(i));
    }

    // Generates first so that the answer is about the position as it now stands. The codes are 0
    // for a game that goes on, 1 for light mated, 2 for dark mated, 3 for stalemate, 4 for
    // repetition and 5 for the fifty-move rule.
    int State()
    {
        game->GenerateMoves(true);
        return game->GameState();
    }

    testsupport::TempDir folder;
    std::unique_ptr<CChessGame> game;
};

// counts[0] is the number of move sequences of depth 1, counts[1] of depth 2, and so on.
struct PerftCase {
    const char* fen;
    std::vector<uint64_t> counts;
};

TEST_F(ChessTest, PerftCountsAndPositionRestored)
{
    const PerftCase cases[] = {
        {kStart, {20, 400, 8902, 197281}},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", {48, 2039, 97862}},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", {14, 191, 2812, 43238}},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", {6, 264, 9467}},
    };
    for (const auto& c : cases) {
        Fen(c.fen);
        // Taken once per position and compared after all depths, so a single move not fully taken
        // back at one of them shows.
        const std::vector<uint8_t> before = Position(*game);
        for (size_t depth = 1; depth <= c.counts.size(); ++depth) {
            game->GenerateMoves(true);
            EXPECT_EQ(Perft(*game, static_cast<int>(depth)), c.counts[depth - 1]) << c.fen << " depth " << depth;
        }
        EXPECT_EQ(Position(*game), before) << c.fen;
        // The stored hash has been through each move and its undoing; it must still equal one
        // computed afresh from the board.
        EXPECT_EQ(game->ComputeHash(), game->GetState().hash) << c.fen;
    }
}

// Covers both sides and both wings, then the refusals. The king may not start in check or cross an
// attacked square, while an attack on b1, which only the rook crosses, does not matter.
TEST_F(ChessTest, Castling)
{
    struct Case {
        const char* fen;
        const char* move;
        bool legal;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1g1", true},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1c1", true},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8g8", true},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8c8", true},
        {"r3k2r/8/8/8/4r3/8/8/R3K2R w KQkq -", "e1g1", false},   // out of check
        {"r3k2r/8/8/8/5r2/8/8/R3K2R w KQkq -", "e1g1", false},   // through f1
        {"r3k2r/8/8/8/3r4/8/8/R3K2R w KQkq -", "e1c1", false},   // through d1
        {"r3k2r/8/8/8/1r6/8/8/R3K2R w KQkq -", "e1c1", true},    // b1 may be attacked
        {"r3k2r/8/8/8/8/8/8/RN2K2R w KQkq -", "e1c1", false},    // b1 occupied
        {"r3k2r/8/8/8/8/8/8/R3KB1R w KQkq -", "e1g1", false},    // f1 occupied
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq -", "e1g1", false},      // no right
    };
    for (const auto& c : cases) {
        Fen(c.fen);
        const std::vector<uint8_t> before = Position(*game);
        EXPECT_EQ(Play(c.move), c.legal) << c.fen << " " << c.move;
        if (!c.legal) {
            // A refused castling must leave neither the king nor the rook moved.
            EXPECT_EQ(Position(*game), before) << c.fen;
        }
    }
    // The rook moves with the king, and comes back with it.
    Fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
    ASSERT_TRUE(Play("e1g1"));
    EXPECT_EQ(game->GetState().piece[Sq("f1")], CChessGame::kRook);
    EXPECT_EQ(game->GetState().colour[Sq("h1")], CChessGame::kEmpty);
    // Rights are bits: 1 and 2 for light's king and queen side, 4 and 8 for dark's. Castling costs
    // light both of its own, 15 - 3 = 12, and TakeBack must bring all four back.
    EXPECT_EQ(game->GetState().castling, 12);
    game->TakeBack();
    EXPECT_EQ(game->GetState().piece[Sq("h1")], CChessGame::kRook);
    EXPECT_EQ(game->GetState().colour[Sq("f1")], CChessGame::kEmpty);
    EXPECT_EQ(game->GetState().castling, 15);
}

// A king move clears two bits and a rook's move from its corner one: a1a2 clears 2, so 15 becomes
// 13. A capture on a corner clears the victim's bit as well: h1h8 clears 1 and 4 and leaves 10.
TEST_F(ChessTest, CastlingRightsLost)
{
    struct Case {
        const char* fen;
        const char* move;
        int rights;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1e2", 12},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "h1h2", 14},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "a1a2", 13},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8e7", 3},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "h1h8", 10},  // rook takes rook: both sides lose one
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "a8a1", 5},
    };
    for (const auto& c : cases) {
        Fen(c.fen);
        ASSERT_TRUE(Play(c.move)) << c.move;
        EXPECT_EQ(game->GetState().castling, c.rights) << c.fen << " " << c.move;
    }
}

TEST_F(ChessTest, EnPassant)
{
    Fen("4k3/3p4/8/4P3/8/8/8/4K3 b - -");
    ASSERT_TRUE(Play("d7d5"));
    // The square stored is the one the pawn passed over, not the one it stands on.
    EXPECT_EQ(game->GetState().enPassant, Sq("d6"));
    const std::vector<uint8_t> afterDouble = Position(*game);
    ASSERT_TRUE(Play("e5d6"));
    // The captured pawn stands beside the square moved to, so it has to be removed separately, and
    // TakeBack has to put it back on d5.
    EXPECT_EQ(game->GetState().colour[Sq("d5")], CChessGame::kEmpty);
    EXPECT_EQ(game->GetState().captured[1][CChessGame::kPawn], 0) << "not counted as captured";
    game->TakeBack();
    EXPECT_EQ(Position(*game), afterDouble);
    EXPECT_EQ(game->GetState().piece[Sq("d5")], CChessGame::kPawn);
    // Only right after the double step.
    ASSERT_TRUE(Play("e1e2"));
    ASSERT_TRUE(Play("e8e7"));
    EXPECT_FALSE(Play("e5d6"));
}

TEST_F(ChessTest, PromotionsInOrderAndChoicePerSide)
{
    struct Case {
        const char* fen;
        int choice;
        int piece;
    } cases[] = {
        {"7k/P7/8/8/8/8/8/K7 w - -", 1, CChessGame::kKnight},
        {"7k/P7/8/8/8/8/8/K7 w - -", 2, CChessGame::kBishop},
        {"7k/P7/8/8/8/8/8/K7 w - -", 3, CChessGame::kRook},
        {"7k/P7/8/8/8/8/8/K7 w - -", 4, CChessGame::kQueen},
        {"7k/P7/8/8/8/8/8/K7 w - -", 0, CChessGame::kQueen},
        {"7k/8/8/8/8/8/p7/7K b - -", 1, CChessGame::kQueen},
        {"7k/8/8/8/8/8/p7/7K b - -", 2, CChessGame::kRook},
        {"7k/8/8/8/8/8/p7/7K b - -", 3, CChessGame::kBishop},
        {"7k/8/8/8/8/8/p7/7K b - -", 4, CChessGame::kKnight},
    };
    for (const auto& c : cases) {
        Fen(c.fen);
        game->GenerateMoves(true);
        const int from = game->GetState().side == 0 ? Sq("a7") : Sq("a2");
        const int to = game->GetState().side == 0 ? Sq("a8") : Sq("a1");
        // Makes sure that the promotion is in the list at all before the case's own choice is
        // looked up.
        const int first = game->FindMove(from & 7, from >> 3, to & 7, to >> 3, 1);
        ASSERT_GE(first, 0);
        const int i = game->FindMove(from & 7, from >> 3, to & 7, to >> 3, c.choice);
        // Choice 0 gives light a queen, as 4 does.
        EXPECT_EQ(game->MoveAt(i).promotion, c.piece) << c.fen << " choice " << c.choice;
        ASSERT_TRUE(game->MakeMove(game->MoveAt(i)));
        EXPECT_EQ(game->GetState().piece[to], c.piece);
        game->TakeBack();
        // Taking back must restore the pawn, not move the promoted piece back.
        EXPECT_EQ(game->GetState().piece[from], CChessGame::kPawn);
    }
    // A capture that reaches the last row promotes too, as four moves N, B, R, Q.
    Fen("1r5k/P7/8/8/8/8/8/K7 w - -");
    game->GenerateMoves(true);
    std::vector<int> promotions;
    // FirstIndex and EndIndex bound the list of one ply, here ply 0 after the reset.
    for (int i = game->FirstIndex(0); i < game->EndIndex(0); ++i)
        if (game->MoveAt(i).to == Sq("b8"))
            promotions.push_back(game->MoveAt(i).promotion * 100 + game->MoveAt(i).flags);
    // Each number is promotion x 100 + flags: pieces 1 to 4 in rising order, all with the same
    // flags, 49.
    EXPECT_EQ(promotions, (std::vector<int>{149, 249, 349, 449}));
}

TEST_F(ChessTest, FindMoveOutsideTheBoard)
{
    game->GenerateMoves(true);
    // The arguments are column and row, each 0 to 7. Column -1 and row 8 must give -1 like a move
    // that is not in the list; e2 to e4 is column 4 from row 6 to row 4.
    EXPECT_EQ(game->FindMove(-1, 6, 4, 4, 0), -1);
    EXPECT_EQ(game->FindMove(4, 8, 4, 4, 0), -1);
    EXPECT_EQ(game->FindMove(4, 6, 4, 3, 0), -1) << "not a move";
    EXPECT_GE(game->FindMove(4, 6, 4, 4, 0), 0);
}

TEST_F(ChessTest, GameStates)
{
    // The last three positions differ only in the fifty counter, which counts moves of either
    // side: 99 is still play, 100 is the draw, and 127 is the most a signed byte holds.
    struct Case {
        const char* fen;
        int state;
    } cases[] = {
        {kStart, 0},
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 1},
        {"7k/6Q1/6K1/8/8/8/8/8 b - -", 2},
        {"7k/5Q2/6K1/8/8/8/8/8 b - -", 3},
        {"7k/8/6K1/8/8/8/8/1R6 b - - 99", 0},
        {"7k/8/6K1/8/8/8/8/1R6 b - - 100", 5},
        {"7k/8/6K1/8/8/8/8/1R6 b - - 127", 5},
    };
    for (const auto& c : cases) {
        Fen(c.fen);
        EXPECT_EQ(State(), c.state) << c.fen;
    }
}

TEST_F(ChessTest, FiftyWrapsAfter127)
{
    Fen("7k/8/6K1/8/8/8/8/1R6 w - - 127");
    ASSERT_TRUE(Play("b1b2"));
    // The counter is a signed byte, so 127 + 1 becomes -128. That is below 100, so the draw is no
    // longer reported, and the repetition count must cope with a negative number.
    EXPECT_EQ(game->GetState().fifty, -128);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(game->RepetitionCount(), 0);
}

TEST_F(ChessTest, RepetitionDrawFromTheFourthOccurrence)
{
    const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    std::vector<int> states;
    // Four knight moves bring back the same position with the same side to move, so each round
    // adds one occurrence.
    for (int round = 0; round < 4; ++round) {
        for (const char* m : shuffle)
            ASSERT_TRUE(Play(m)) << m;
        states.push_back(State());
    }
    // After rounds 1, 2: 1 and 2 earlier occurrences; round 3 is the 4th occurrence, round 4 the 5th.
    EXPECT_EQ(states, (std::vector<int>{0, 0, 4, 4}));
    // The four earlier ones are the start position and the ends of rounds 1 to 3.
    EXPECT_EQ(game->RepetitionCount(), 4);
}

TEST_F(ChessTest, RepetitionCountStartsAtZeroWhenFiftyExceedsTheRecord)
{
    // A loaded or edited position may have fifty larger than the record.
    Fen("7k/8/6K1/8/8/8/8/1R6 w - - 90");
    // After this move fifty is 91 but only one move is recorded; looking back 91 entries would run
    // off the front of the record.
    ASSERT_TRUE(Play("b1b2"));
    EXPECT_EQ(game->RepetitionCount(), 0);
}

TEST_F(ChessTest, TakeBackOnAnEmptyRecordChangesNothing)
{
    const std::vector<uint8_t> before = game->SaveBytes();
    game->TakeBack();
    EXPECT_EQ(game->SaveBytes(), before);
}

TEST_F(ChessTest, KeysOfANewEngineEqualTheFirstNewGame)
{
    // A second engine starts the same number sequence from its beginning, which is why its hash
    // equals the fixture's.
    CChessGame fresh(PackageFiles::kSkip);
    fresh.NewGame();
    fresh.InitBoard();
    EXPECT_EQ(fresh.GetState().hash, game->GetState().hash);
    EXPECT_NE(fresh.GetState().hash, 0u);
    fresh.NewGame();  // continues the sequence
    fresh.InitBoard();
    EXPECT_NE(fresh.GetState().hash, game->GetState().hash);
}

TEST_F(ChessTest, MoveRefusedWhenTheRecordIsFull)
{
    // Knights shuffle without a capture or pawn move; fifty wraps, which the record ignores.
    const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    // kMaxRecord is 400, a multiple of 4, so the knights are home again and shuffle[0] would be a
    // legal move if the record had room.
    for (int i = 0; i < CChessGame::kMaxRecord; ++i)
        ASSERT_TRUE(Play(shuffle[i % 4])) << i;
    EXPECT_FALSE(Play(shuffle[0]));
    EXPECT_EQ(game->GetState().recordedCount, CChessGame::kMaxRecord);
}

TEST_F(ChessTest, NoGenerationBeyondTheLastPly)
{
    const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    for (int i = 0; i < 40; ++i) {
        // Without the reset each move goes one ply deeper, which is how the last ply is reached.
        game->GenerateMoves(false);
        // Read before the move is made, because MakeMove raises the ply while the loop below must
        // stay on the old list.
        const int ply = game->Ply();
        const int from = Sq(shuffle[i % 4]);
        const int to = Sq(shuffle[i % 4] + 2);
        bool made = false;
        // On the last ply no list was generated, so its indexes are not used.
        for (int k = game->FirstIndex(ply); ply < CChessGame::kMaxPly - 1 && k < game->EndIndex(ply); ++k)
            if (game->MoveAt(k).from == from && game->MoveAt(k).to == to)
                made = game->MakeMove(game->MoveAt(k));
        if (ply >= CChessGame::kMaxPly - 1)
            break;
        ASSERT_TRUE(made) << i;
    }
    EXPECT_EQ(game->Ply(), CChessGame::kMaxPly - 1);
    game->GenerateMoves(false);  // refused, no write past the table
    EXPECT_EQ(game->Ply(), CChessGame::kMaxPly - 1);
}

TEST_F(ChessTest, SaveAndLoadWholeGames)
{
    const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    // 66 moves make 1021 bytes and 67 make 1033, on either side of 1024; 400 fills the record.
    const int lengths[] = {0, 66, 67, 400};
    for (int n : lengths) {
        // Empties the record of the round before, so the count saved is exactly n.
        game->InitBoard();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(Play(shuffle[i % 4]));
        game->SetLimits(7, 99);
        ASSERT_TRUE(game->SaveGame(3)) << n;
        const std::vector<uint8_t> saved = game->SaveBytes();
        // 209 bytes come before the recorded moves and 20 after them, with 12 for each move.
        EXPECT_EQ(saved.size(), static_cast<size_t>(229 + 12 * n));
        // No NewGame or InitBoard here: loading alone must set up the whole game.
        CChessGame other(PackageFiles::kSkip);
        ASSERT_TRUE(other.LoadGame(3)) << n;
        EXPECT_EQ(other.SaveBytes(), saved) << n;
        EXPECT_EQ(other.LimitsState(), 2);
        EXPECT_EQ(other.GetState().recordedCount, n);
    }
    EXPECT_FALSE(game->LoadGame(4)) << "absent store";
}

// The layout written field by field, as a writer outside the engine would.
TEST_F(ChessTest, SavedBytesLayout)
{
    ASSERT_TRUE(Play("e2e4"));
    game->SetLimits(2, 33554432);
    const std::vector<uint8_t> b = game->SaveBytes();
    ASSERT_EQ(b.size(), 241u);
    // Each square takes two bytes, colour then piece. Colour 0 is light and 6 is empty; piece 0 is
    // a pawn and 5 a king.
    EXPECT_EQ(b[2 * Sq("e4")], 0);
    EXPECT_EQ(b[2 * Sq("e4") + 1], 0);
    EXPECT_EQ(b[2 * Sq("e2")], 6);
    EXPECT_EQ(b[2 * Sq("e8") + 1], 5);
    // Side to move, other side, castling rights, en passant square and fifty counter, one byte
    // each.
    const uint8_t fixed[] = {1, 0, 15, static_cast<uint8_t>(Sq("e3")), 0};
    EXPECT_EQ(0, std::memcmp(&b[128], fixed, 5));
    uint32_t hash = 0;
    std::memcpy(&hash, &b[133], 4);
    EXPECT_EQ(hash, game->GetState().hash);
    // Ply and record count, four bytes each, low byte first.
    const uint8_t plyCount[] = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[137], plyCount, 8));
    // An entry starts with from, to and promotion. Its castling rights, en passant square and
    // fifty counter are those from before the move, hence 0xFF for no square although e2e4 has
    // just set e3.
    const uint8_t entry[] = {static_cast<uint8_t>(Sq("e2")), static_cast<uint8_t>(Sq("e4")), 0, 24, 6, 15, 0xFF, 0};
    EXPECT_EQ(0, std::memcmp(&b[209], entry, 8));
    // The second argument of SetLimits is stored first: 33554432 is 0x02000000, so its
    // low-byte-first form is 0, 0, 0, 2, and the first argument 2 follows.
    const uint8_t limits[] = {0, 0, 0, 2, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&b[221], limits, 8));
}

TEST_F(ChessTest, CorruptRecordsRefusedWithTheGameUnchanged)
{
    ASSERT_TRUE(Play("e2e4"));
    const std::vector<uint8_t> good = game->SaveBytes();
    // Each case overwrites one byte of a good save, at the offsets that SavedBytesLayout checks.
    // The value 0x80 at 140 sets the sign bit of the ply, and 146 is the high byte of first[0].
    struct Case {
        const char* what;
        int offset;
        uint8_t value;
    } cases[] = {
        {"side 2", 128, 2},
        {"other side equal", 129, 1},
        {"castling 16", 130, 16},
        {"en passant on row 6", 131, static_cast<uint8_t>(Sq("e2"))},
        {"en passant on row 1", 131, static_cast<uint8_t>(Sq("e7"))},
        {"ply 32", 137, 32},
        {"ply negative", 140, 0x80},
        {"count 401", 141, 0x91},
        {"count beyond the record", 141, 2},
        {"first past the list", 146, 0x7F},
        {"entry square 64", 209, 64},
        {"entry promotion 5", 211, 5},
        {"entry en passant", 215, 3},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[static_cast<size_t>(c.offset)] = c.value;
        if (std::string(c.what) == "count 401")
            bad[142] = 1;
        CChessGame other(PackageFiles::kSkip);
        other.InitBoard();
        // The target holds a start position that differs from the save, so a partly applied load
        // would show.
        const std::vector<uint8_t> before = other.SaveBytes();
        EXPECT_FALSE(other.LoadBytes(bad.data(), static_cast<int>(bad.size()))) << c.what;
        EXPECT_EQ(other.SaveBytes(), before) << c.what;
    }
    CChessGame other(PackageFiles::kSkip);
    EXPECT_FALSE(other.LoadBytes(good.data(), static_cast<int>(good.size()) - 1)) << "truncated";
    EXPECT_TRUE(other.LoadBytes(good.data(), static_cast<int>(good.size())));
}

TEST_F(ChessTest, SaveReplacesRecordOneAndKeepsTheStore)
{
    ASSERT_TRUE(game->SaveGame(0));
    ASSERT_TRUE(Play("e2e4"));
    ASSERT_TRUE(game->SaveGame(0));
    auto store = RecordStore::openRecordStore(CString8("brd0"), false);
    ASSERT_NE(store, nullptr);
    // Saving again must replace record 1, not add a second; its 241 bytes are 229 + 12 for the one
    // move.
    EXPECT_EQ(store->GetNumRecords(), 1);
    EXPECT_EQ(store->getRecordSize(1), 241);
}

// The board editing stores the low bytes of any codes, on both boards; only a square off the
// board is refused.
TEST_F(ChessTest, BoardEditingStoresTheLowBytes)
{
    EXPECT_TRUE(game->SetSquare(Sq("e2"), 2, 7));
    EXPECT_EQ(game->GetState().colour[Sq("e2")], 2);
    EXPECT_EQ(game->GetState().piece[Sq("e2")], 7);
    // The low byte of 0x1FF is 0xFF, which reads back as -1 from a signed byte; -3 fits and stays
    // as it is.
    EXPECT_TRUE(game->SetBackupSquare(Sq("a8"), 0x1FF, -3));
    EXPECT_EQ(game->BackupColour(Sq("a8")), -1);
    EXPECT_EQ(game->BackupPiece(Sq("a8")), -3);
    EXPECT_FALSE(game->SetSquare(64, 0, 0));
    EXPECT_FALSE(game->SetBackupSquare(-1, 0, 0));
    EXPECT_TRUE(game->SetSquare(Sq("e2"), 6, 6));
}

// Every game the engine itself makes is saved and loads back whole: moves made from a list of an
// earlier position (a double step by the other side puts the en passant square on row 3 or 4, a
// move from an emptied square leaves a coloured square without a piece), and squares edited with
// any codes, which the rules then play around.
TEST_F(ChessTest, GamesTheEngineMadeLoadBack)
{
    const struct {
        const char* what;
        std::vector<const char*> oldListMoves;  // made one after another from one generated list
        bool edit;
    } cases[] = {
        {"e2e4, then d2d4 from the same list", {"e2e4", "d2d4"}, false},
        {"e2e4 twice from the same list", {"e2e4", "e2e4"}, false},
        {"edited squares", {}, true},
        {"edited squares, then moves from the list", {"g1f3", "e2e4"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game->InitBoard();
        if (c.edit) {
            // A coloured square without a piece, a piece on an uncoloured square, codes beyond the
            // known ones, and the two ends of a signed byte.
            game->SetSquare(Sq("a7"), CChessGame::kLight, CChessGame::kEmpty);
            game->SetSquare(Sq("b7"), CChessGame::kEmpty, CChessGame::kQueen);
            game->SetSquare(Sq("c7"), 3, 9);
            game->SetSquare(Sq("d7"), -128, 127);
        }
        game->GenerateMoves(true);
        // No generation happens between these moves, so the second is taken from a list made when
        // the other side was to move.
        for (const char* m : c.oldListMoves) {
            const int from = Sq(m);
            const int to = Sq(m + 2);
            const int i = game->FindMove(from & 7, from >> 3, to & 7, to >> 3, 4);
            ASSERT_GE(i, 0) << m;
            ASSERT_TRUE(game->MakeMove(game->MoveAt(i))) << m;
        }
        game->GenerateMoves(true);
        (void)game->GameState();
        ASSERT_TRUE(game->SaveGame(6));
        const std::vector<uint8_t> saved = game->SaveBytes();
        CChessGame other(PackageFiles::kSkip);
        other.InitBoard();
        // The loader must accept whatever the engine itself can reach, even positions that no
        // legal game has.
        ASSERT_TRUE(other.LoadGame(6));
        EXPECT_EQ(other.SaveBytes(), saved);
        // The loaded game plays on as the saved one does.
        other.TakeBack();
        game->TakeBack();
        EXPECT_EQ(other.SaveBytes(), game->SaveBytes());
    }
    // What the first two leave behind, as the loader meets it.
    game->InitBoard();
    game->GenerateMoves(true);
    for (const char* m : {"e2e4", "e2e4"}) {
        const int i = game->FindMove(Sq(m) & 7, Sq(m) >> 3, Sq(m + 2) & 7, Sq(m + 2) >> 3, 4);
        ASSERT_TRUE(game->MakeMove(game->MoveAt(i)));
    }
    // The second e2e4 counts as dark's, so the square behind it is reckoned from dark's side: e4
    // is 36, and 36 - 8 = 28 is e5. It also starts from the emptied e2, which leaves e4 dark but
    // without a piece.
    EXPECT_EQ(game->GetState().enPassant, Sq("e5"));
    EXPECT_EQ(game->GetState().colour[Sq("e4")], CChessGame::kDark);
    EXPECT_EQ(game->GetState().piece[Sq("e4")], CChessGame::kEmpty);
}

}  // namespace

namespace {

TEST_F(ChessTest, PlyStaysInsideTheTableSoEveryGameLoads)
{
    ASSERT_TRUE(Play("e2e4"));
    ASSERT_TRUE(Play("e7e5"));
    game->GenerateMoves(true);  // ply 0, two moves recorded
    // The ply is already 0 while two moves are recorded. Both are taken back, but the ply has to
    // stop at 0, because a save with a negative ply is refused on loading.
    game->TakeBack();
    game->TakeBack();
    EXPECT_EQ(game->Ply(), 0);
    ASSERT_TRUE(game->SaveGame(5));
    CChessGame other(PackageFiles::kSkip);
    EXPECT_TRUE(other.LoadGame(5));
}

}  // namespace

namespace {

TEST_F(ChessTest, AFailedSaveKeepsTheOldGame)
{
    ASSERT_TRUE(Play("e2e4"));
    ASSERT_TRUE(game->SaveGame(2));
    const std::vector<uint8_t> old = game->SaveBytes();
    ASSERT_TRUE(Play("e7e5"));
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the size limit raises a signal that ends the process by default; ignored, the
    // write just fails.
    host::IgnoreFileSizeSignal();
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. A save here
    // needs 229 + 2 x 12 = 253 bytes and cannot fit in 16.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = game->SaveGame(2);
    // Restored before the checks, so a failing one cannot leave the limit in force for later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    CChessGame other(PackageFiles::kSkip);
    ASSERT_TRUE(other.LoadGame(2));
    EXPECT_EQ(other.SaveBytes(), old);
}

// The book is kept as read; one past its cap stays empty, as a missing one does, with a warning
// naming it and its size, and nothing of it is read.
TEST_F(ChessTest, TheOpeningBookIsReadWithinItsCap)
{
    folder.Put("book.bin", std::string("0123456789"));
    // The book is read by NewGame, so the file has to be in the folder before the call.
    game->NewGame();
    EXPECT_EQ(game->Book(), (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));

    // Growing the file this way writes no data. The shift is done in off_t because 2 << 30 does
    // not fit in an int.
    ASSERT_EQ(::truncate(folder.File("book.bin").c_str(), off_t{2} << 30), 0);
    // With 64 MiB of headroom, an attempt to hold the 2 GiB file in memory would fail.
    EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [this] {
        game->NewGame();
        return game->Book().empty();
    }));
    // The capture is set up before the NewGame whose warning it has to see.
    testsupport::LogCapture log;
    game->NewGame();
    EXPECT_TRUE(game->Book().empty());
    EXPECT_TRUE(log.Saw(kLogWarning,
                        "the file \"book.bin\" is 2147483648 bytes, more than the 16777216 such a file may have: it is not read"))
        << log.All();
}

}  // namespace
