// Saved chess games: arbitrary bytes as record 1 of "brd0", loaded; an accepted game is played
// from (generate, make, take back, state) and saved, and the save loads back to the same bytes.
// The input is also laid over a valid saved game (exclusive or), so that most of the record
// passes the checks and the deeper ones are reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/record_store.h"
#include "fuzz/package_folder.h"
#include "script/chess/chess_game.h"

namespace {

CChessGame& Game()
{
    static CChessGame game(PackageFiles::kSkip);
    static bool started = false;
    if (!started) {
        game.NewGame();
        started = true;
    }
    return game;
}

std::vector<uint8_t> BaseGame()
{
    CChessGame& game = Game();
    game.InitBoard();
    for (int move = 0; move < 6; ++move) {
        game.GenerateMoves(true);
        for (int i = game.FirstIndex(0); i < game.EndIndex(0); ++i)
            if (game.MakeMove(game.MoveAt((i * 7 + move) % game.EndIndex(0))))
                break;
    }
    return game.SaveBytes();
}

void Run(const std::vector<uint8_t>& record)
{
    {
        auto store = RecordStore::createEmpty(CString8("brd0"));
        store->addRecord(record.data(), static_cast<int>(record.size()));
        if (!store->save())
            return;
    }
    CChessGame& game = Game();
    game.InitBoard();
    if (!game.LoadGame(0))
        return;
    game.GenerateMoves(true);
    const int end = game.EndIndex(0);
    for (int i = game.FirstIndex(0); i < end; ++i) {
        if (game.MakeMove(game.MoveAt(i))) {
            game.GenerateMoves(false);
            game.TakeBack();
        }
    }
    game.GenerateMoves(true);
    (void)game.GameState();
    (void)game.RepetitionCount();
    // Loaded entries taken back, then the save and reload of what remains.
    for (int i = 0; i < 3; ++i)
        game.TakeBack();
    const std::vector<uint8_t> saved = game.SaveBytes();
    if (!game.SaveGame(1))
        __builtin_trap();
    CChessGame other(PackageFiles::kSkip);
    if (!other.LoadGame(1) || other.SaveBytes() != saved)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    fuzz::WritePackageFile("brd0.rs", nullptr, 0);
    Run(std::vector<uint8_t>(data, data + size));
    std::vector<uint8_t> overlay = BaseGame();
    for (size_t i = 0; i < size; ++i) {
        if (i < overlay.size())
            overlay[i] ^= data[i];
        else
            overlay.push_back(data[i]);
    }
    Run(overlay);
    return 0;
}
