// The board-game commands (escape 0xC3) of object 0: chess by coordinates, the integer tables
// and their checks, and what each sub-command reads.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "script/chess/chess_game.h"
#include "tests/script/script_harness.h"

namespace {

constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;

uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

struct BoardRig {
    BoardRig()
    {
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        game = std::make_unique<CChessGame>(PackageFiles::kSkip);
        game->NewGame();
        game->InitBoard();
        h.script().chessGame = game.get();
    }
    // The code, then set_byte g5, 7 and a yield; returns F.
    int32_t Run(std::vector<uint8_t> code)
    {
        code.insert(code.end(), {0x00, 5, 7, Y});
        h.Load(code);
        G(5) = 0;
        h.services.commandBudget = 100;
        h.Object(0).Run(0);
        EXPECT_EQ(G(5), 7) << "operands not read exactly";
        return h.Object(0).accumulator;
    }
    int32_t& G(int n) { return h.script().globals.At(n); }
    CScriptObject& O() { return h.Object(0); }

    ScriptHarness h;
    std::unique_ptr<CChessGame> game;
};

std::vector<uint8_t> Sub(int sub, std::initializer_list<int> operands)
{
    std::vector<uint8_t> code = {kEsc, 0xC3, B(sub)};
    for (int v : operands)
        code.push_back(B(v));
    return code;
}

TEST(ScriptBoardGames, TablesStoreEntriesOfTheirWidth)
{
    BoardRig rig;
    rig.Run(Sub(24, {4}));  // a pool of four
    EXPECT_EQ(rig.Run(Sub(18, {2, 10})), 1);
    EXPECT_EQ(rig.O().currentTable, 0);
    ASSERT_EQ(rig.h.script().tables[0].size(), 20u);
    EXPECT_EQ(rig.Run(Sub(22, {3, -2})), 1);
    EXPECT_EQ(rig.h.script().tables[0][6], 0xFE);
    EXPECT_EQ(rig.h.script().tables[0][7], 0xFF);
    EXPECT_EQ(rig.Run(Sub(23, {3, 1, 1})), 1);  // signed into g1
    EXPECT_EQ(rig.G(1), -2);
    rig.Run(Sub(23, {3, 1, 0}));
    EXPECT_EQ(rig.G(1), 65534);
    // The last entry fits, the one after it does not.
    EXPECT_EQ(rig.Run(Sub(22, {9, 5})), 1);
    EXPECT_EQ(rig.Run(Sub(22, {10, 5})), 0);
    EXPECT_EQ(rig.Run(Sub(23, {-1, 1, 0})), 0);
    rig.Run(Sub(21, {2}));
    EXPECT_EQ(rig.G(2), 0);

    // Count 0: F = 1 but the slot stays free and is handed out again.
    EXPECT_EQ(rig.Run(Sub(18, {1, 0})), 1);
    EXPECT_EQ(rig.O().currentTable, 1);
    EXPECT_EQ(rig.Run(Sub(18, {1, 4})), 1);
    EXPECT_EQ(rig.O().currentTable, 1);

    // Freeing makes the slot free and the object's table none.
    EXPECT_EQ(rig.Run(Sub(19, {})), 1);
    EXPECT_EQ(rig.O().currentTable, -1);
    EXPECT_TRUE(rig.h.script().tables[1].empty());
    EXPECT_EQ(rig.Run(Sub(19, {})), 0);
    EXPECT_EQ(rig.Run(Sub(22, {0, 1})), 0);
}

TEST(ScriptBoardGames, WideEntriesRepeatTheSignAndKeepFourBytes)
{
    BoardRig rig;
    rig.Run(Sub(24, {1}));
    EXPECT_EQ(rig.Run(Sub(18, {6, 2})), 1);
    rig.Run(Sub(22, {1, -2}));
    const std::vector<uint8_t> entry(rig.h.script().tables[0].begin() + 6, rig.h.script().tables[0].end());
    EXPECT_EQ(entry, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    rig.Run(Sub(23, {1, 1, 0}));
    EXPECT_EQ(rig.G(1), -2);
    // Three-byte entries sign-extend when asked.
    rig.Run(Sub(24, {1}));
    rig.Run(Sub(18, {3, 1}));
    rig.Run(Sub(22, {0, -100}));
    rig.Run(Sub(23, {0, 1, 1}));
    EXPECT_EQ(rig.G(1), -100);
    rig.Run(Sub(23, {0, 1, 0}));
    EXPECT_EQ(rig.G(1), 0x1000000 - 100);
}

// Mended: indexes that name no slot, a pool that was replaced under an object, sizes beyond 32
// bits from variables.
TEST(ScriptBoardGames, TableIndexesAndSizesAreChecked)
{
    {
        BoardRig rig;
        rig.Run(Sub(24, {2}));
        rig.Run(Sub(18, {4, 4}));
        rig.Run(Sub(24, {1}));  // the object keeps its index, which is free now
        EXPECT_EQ(rig.O().currentTable, 0);
        EXPECT_EQ(rig.Run(Sub(22, {0, 1})), 0);
        EXPECT_EQ(rig.Run(Sub(23, {0, 1, 0})), 0);
        rig.Run(Sub(20, {7}));  // outside the pool
        EXPECT_EQ(rig.Run(Sub(22, {0, 1})), 0);
        EXPECT_EQ(rig.Run(Sub(19, {})), 0);
        rig.Run(Sub(20, {-5}));
        EXPECT_EQ(rig.Run(Sub(23, {0, 1, 0})), 0);
    }
    {
        // width 255 x count 2^31 - 1 (g1) is refused like a full pool.
        BoardRig rig;
        rig.Run(Sub(24, {1}));
        rig.G(1) = INT_MAX;
        EXPECT_EQ(rig.Run({0xBF, 0x02, 0xC3, 18, B(-1), 1}), 0);
        EXPECT_EQ(rig.O().currentTable, -1);
        // An entry whose byte position passes 32 bits.
        rig.Run(Sub(18, {2, 2}));
        rig.G(1) = INT_MAX;
        EXPECT_EQ(rig.Run({0xBF, 0x01, 0xC3, 22, 1, 5}), 0);
    }
    {
        // A pool of more slots than the limit is held at the limit; a negative one is empty.
        BoardRig rig;
        rig.G(1) = INT_MAX;
        rig.Run({0xBF, 0x01, 0xC3, 24, 1});
        EXPECT_EQ(rig.h.script().tables.size(), static_cast<size_t>(ScriptState::kMaxTables));
        rig.G(1) = -3;
        rig.Run({0xBF, 0x01, 0xC3, 24, 1});
        EXPECT_TRUE(rig.h.script().tables.empty());
        EXPECT_EQ(rig.Run(Sub(18, {1, 1})), 0);
    }
}

TEST(ScriptBoardGames, MovesByCoordinates)
{
    BoardRig rig;
    // Before any generation nothing is found.
    EXPECT_EQ(rig.Run(Sub(1, {4, 6, 4, 4, 0})), 0);
    rig.Run(Sub(0, {1}));
    EXPECT_EQ(rig.Run(Sub(25, {4, 6, 4, 6, 0})), 0);  // from = to
    EXPECT_EQ(rig.Run(Sub(25, {4, 6, 4, 4, 0})), 1);  // e2-e4 is legal and taken back
    EXPECT_EQ(rig.game->GetState().recordedCount, 0);
    EXPECT_EQ(rig.Run(Sub(25, {4, 6, 4, 3, 0})), 0);
    EXPECT_EQ(rig.Run(Sub(1, {4, 6, 4, 4, 0})), 1);
    EXPECT_EQ(rig.game->GetState().recordedCount, 1);
    // Without regenerating, the old list (light's moves) is searched: e7-e5 is not in it.
    EXPECT_EQ(rig.Run(Sub(1, {4, 1, 4, 3, 0})), 0);
    rig.Run(Sub(0, {1}));
    EXPECT_EQ(rig.Run(Sub(1, {4, 1, 4, 3, 0})), 1);
    rig.Run(Sub(7, {1}));
    EXPECT_EQ(rig.G(1), 0);
    EXPECT_EQ(rig.Run(Sub(3, {})), 0);

    // The record: count, the first move's squares, field 9, an entry beyond the count.
    rig.Run(Sub(8, {1, 0, 0}));
    EXPECT_EQ(rig.G(1), 2);
    rig.Run(Sub(8, {1, 1, 0}));
    EXPECT_EQ(rig.G(1), 4 + 8 * 6);
    rig.Run(Sub(8, {1, 2, 0}));
    EXPECT_EQ(rig.G(1), 4 + 8 * 4);
    rig.G(1) = 99;
    rig.Run(Sub(8, {1, 9, 0}));
    EXPECT_EQ(rig.G(1), 0);
    rig.G(1) = 99;
    rig.Run(Sub(8, {1, 1, 2}));
    EXPECT_EQ(rig.G(1), 0);

    rig.Run(Sub(4, {}));
    EXPECT_EQ(rig.game->GetState().recordedCount, 1);
}

TEST(ScriptBoardGames, SquaresOfBothBoards)
{
    BoardRig rig;
    // get_square of the position's e1: the light king.
    rig.Run(Sub(2, {0, 4, 7, 1, 2}));
    EXPECT_EQ(rig.G(1), CChessGame::kKing);
    EXPECT_EQ(rig.G(2), CChessGame::kLight);
    // Off the board: both 0, nothing read beyond.
    rig.G(1) = rig.G(2) = 9;
    rig.Run(Sub(2, {0, 8, 0, 1, 2}));
    EXPECT_EQ(rig.G(1), 0);
    EXPECT_EQ(rig.G(2), 0);

    // Editing the backup board clears the castling rights too.
    rig.Run(Sub(15, {}));
    ASSERT_NE(rig.game->GetState().castling, 0);
    rig.Run(Sub(27, {1, 0, 0, CChessGame::kQueen, CChessGame::kDark}));
    EXPECT_EQ(rig.game->GetState().castling, 0);
    EXPECT_EQ(rig.game->BackupPiece(0), CChessGame::kQueen);
    EXPECT_EQ(rig.game->GetState().piece[0], CChessGame::kRook);
    rig.Run(Sub(2, {1, 0, 0, 1, 2}));
    EXPECT_EQ(rig.G(1), CChessGame::kQueen);

    // Any codes are stored as their low bytes, on both boards; a square off the board is left.
    rig.Run(Sub(27, {0, 1, 0, 9, CChessGame::kDark}));
    EXPECT_EQ(rig.game->GetState().piece[1], 9);
    rig.Run(Sub(27, {1, 1, 0, CChessGame::kPawn, 3}));
    EXPECT_EQ(rig.game->BackupColour(1), 3);
    EXPECT_EQ(rig.game->BackupPiece(1), CChessGame::kPawn);
    rig.Run(Sub(27, {0, -1, 0, CChessGame::kPawn, CChessGame::kDark}));
    EXPECT_EQ(rig.game->GetState().piece[1], 9);
    rig.Run(Sub(26, {0, 1, 0}));
    EXPECT_EQ(rig.game->GetState().piece[1], CChessGame::kEmpty);
    EXPECT_EQ(rig.game->GetState().colour[1], CChessGame::kEmpty);

    // Captured counts: outside the table 0.
    rig.G(1) = 9;
    rig.Run(Sub(16, {2, 0, 1}));
    EXPECT_EQ(rig.G(1), 0);
    rig.G(1) = 9;
    rig.Run(Sub(16, {0, 6, 1}));
    EXPECT_EQ(rig.G(1), 0);
}

// A game saved after a second move from the list of the previous position, or after
// chess_set_square, loads back (F = 1) with the same board.
TEST(ScriptBoardGames, SavedGamesTheCommandsMadeLoadBack)
{
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> steps;
    } cases[] = {
        {"a second move from an old list", {Sub(0, {1}), Sub(1, {4, 6, 4, 4, 0}), Sub(1, {3, 6, 3, 4, 0})}},
        {"the same move twice from one list", {Sub(0, {1}), Sub(1, {4, 6, 4, 4, 0}), Sub(1, {4, 6, 4, 4, 0})}},
        {"edited squares", {Sub(27, {0, 0, 1, CChessGame::kEmpty, CChessGame::kLight}),
                            Sub(27, {0, 1, 1, 9, 3}), Sub(27, {1, 2, 1, CChessGame::kQueen, CChessGame::kEmpty})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardRig rig;
        for (const auto& step : c.steps) {
            const int32_t f = rig.Run(step);
            if (step[2] == 1) {
                EXPECT_EQ(f, 1) << "the move is made";
            }
        }
        // The position as chess_get_square reads it (piece, colour per square).
        auto position = [&] {
            std::vector<int32_t> out;
            for (int sq = 0; sq < 64; ++sq) {
                rig.Run(Sub(2, {0, sq & 7, sq >> 3, 1, 2}));
                out.push_back(rig.G(1));
                out.push_back(rig.G(2));
            }
            return out;
        };
        const std::vector<uint8_t> saved = rig.game->SaveBytes();
        const std::vector<int32_t> board = position();
        EXPECT_EQ(rig.Run(Sub(11, {2})), 1);
        rig.Run(Sub(6, {}));
        EXPECT_EQ(rig.Run(Sub(10, {2})), 1);
        EXPECT_EQ(position(), board);
        EXPECT_EQ(rig.game->SaveBytes(), saved);
    }
}

TEST(ScriptBoardGames, OperandsAndAccumulator)
{
    const struct {
        std::vector<uint8_t> code;
        int32_t f;  // 42: unchanged
    } cases[] = {
        {Sub(5, {}), 42},
        {Sub(6, {}), 42},
        {Sub(9, {0}), 0},
        {Sub(12, {3, 4}), 42},
        {Sub(13, {1}), 42},
        {Sub(14, {1, 2, 3, 4, 6}), 42},
        {Sub(17, {1}), 42},
        {Sub(28, {1}), 42},
        {Sub(29, {}), 42},
        {Sub(255, {}), 42},
    };
    for (const auto& c : cases) {
        BoardRig rig;
        rig.O().accumulator = 42;
        EXPECT_EQ(rig.Run(c.code), c.f) << int{c.code[2]};
    }
    // Without a rules engine the commands still read their operands.
    BoardRig rig;
    rig.h.script().chessGame = nullptr;
    EXPECT_EQ(rig.Run(Sub(1, {4, 6, 4, 4, 0})), 0);
    rig.Run(Sub(2, {0, 4, 7, 1, 2}));
    EXPECT_EQ(rig.G(1), 0);
}

}  // namespace
