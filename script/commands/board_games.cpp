// Board-game commands: the chess rules engine by coordinates, fixed-width integer tables and the
// millisecond tick. The chess commands read their operands whether or not there is a game.

#include <algorithm>
#include <cstdint>

#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/chess/chess_game.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// Has to hold before x + 8 * y is used as a square: x = 8, y = 0 would otherwise name square 8,
// the start of the next row.
bool OnBoard(int32_t x, int32_t y)
{
    return x >= 0 && x <= 7 && y >= 0 && y <= 7;
}

// The current table's buffer when the object names a slot of the pool; null otherwise.
std::vector<uint8_t>* CurrentTable(CScriptObject& o, int32_t& width)
{
    // The object's table number is stored unchecked by CmdTableSelect and can outlive a pool
    // change, so it is checked here at each use. width is written only when a buffer is returned.
    // A free slot still returns its empty buffer, which EntryInside then rejects.
    ScriptState& script = o.script;
    const int32_t t = o.currentTable;
    if (t < 0 || t >= static_cast<int32_t>(script.tables.size()))
        return nullptr;
    width = script.tableWidths[static_cast<size_t>(t)];
    return &script.tables[static_cast<size_t>(t)];
}

// Entry e of width w lies wholly inside the table, which is not free.
bool EntryInside(const std::vector<uint8_t>& table, int32_t width, int32_t entry)
{
    // The product is taken in 64 bits so that a large entry number cannot wrap back into the
    // table. With width 4 and 40 bytes, entry 9 ends exactly at 40 and passes, while entry 10
    // fails.
    const int64_t at = int64_t{entry} * width;
    return !table.empty() && entry >= 0 && at + width <= static_cast<int64_t>(table.size());
}

// Field f of record entry e (0: the recorded count), or 0.
int32_t RecordField(const CChessGame& game, int32_t field, int32_t entry)
{
    const CChessGame::State& s = game.GetState();
    if (field == 0)
        return s.recordedCount;
    // The entry is held against the array size as well as the count, so the index stays inside the
    // fixed record whatever the count says.
    if (field < 1 || field > 8 || entry < 0 || entry >= s.recordedCount || entry >= CChessGame::kMaxRecord)
        return 0;
    const ChessRecordEntry& r = s.record[entry];
    switch (field) {
    case 1:
        return r.move.from;
    case 2:
        return r.move.to;
    case 3:
        return r.move.promotion;
    case 4:
        // A flag byte of 128 or more would come out negative; the flags CChessGame defines add up
        // to at most 63 and pass unchanged.
        return static_cast<int8_t>(r.move.flags);
    case 5:
        return r.captured;
    case 6:
        return r.castling;
    case 7:
        return r.enPassant;
    default:
        return r.fifty;
    }
}

// The move (x1, y1) -> (x2, y2) of the ply-0 list made, or 0; taken back again when only asked.
int32_t TryMove(CChessGame& game, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t choice, bool keep)
{
    // FindMove is const and only searches moves generated earlier, so the list must already match
    // the position. A move that is found can still be refused by MakeMove when it would leave the
    // mover's king in check.
    const int i = game.FindMove(x1, y1, x2, y2, choice);
    if (i == -1 || !game.MakeMove(game.MoveAt(i)))
        return 0;
    // Reached only after MakeMove succeeded; taking back after a refused move would undo an
    // earlier one.
    if (!keep)
        game.TakeBack();
    return 1;
}

// The castling rights go first, so they are lost even when the square is off the board or the
// backup board is edited. Board 0 is the live position, any other number the backup.
void SetSquare(CChessGame& game, int32_t board, int32_t x, int32_t y, int32_t colour, int32_t piece)
{
    game.ClearCastlingRights();
    if (!OnBoard(x, y))
        return;
    if (board == 0)
        game.SetSquare(x + 8 * y, colour, piece);
    else
        game.SetBackupSquare(x + 8 * y, colour, piece);
}

// The commands that only start one of the game's own steps; without a game they do nothing.
ScriptStep RunGameStep(CScriptObject& o, void (CChessGame::*step)())
{
    // The step is a member pointer, so one body serves the parameterless commands. F is not
    // written, and the script gets no answer from them.
    if (CChessGame* game = o.script.chessGame)
        (game->*step)();
    return ScriptStep::kNext;
}

}  // namespace

// Prepares the move list that CmdChessMove searches later.
ScriptStep CmdChessGenMoves(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t reset = o.ReadOperand8();
    if (game)
        game->GenerateMoves(reset != 0);
    return ScriptStep::kNext;
}

// play: chess_move makes the move; otherwise only its legality is asked (a null move is not).
ScriptStep CmdChessMove(CScriptObject& o, int32_t play)
{
    CChessGame* game = o.script.chessGame;
    const int32_t x1 = o.ReadOperand8();
    const int32_t y1 = o.ReadOperand8();
    const int32_t x2 = o.ReadOperand8();
    const int32_t y2 = o.ReadOperand8();
    const int32_t choice = o.ReadOperand8();
    if (play == 0 && x1 == x2 && y1 == y2)
        o.accumulator = 0;
    else
        o.accumulator = game ? TryMove(*game, x1, y1, x2, y2, choice, play != 0) : 0;
    return ScriptStep::kNext;
}

// Without a game, or off the board, both variables get 0, which also reads as a light pawn; an
// empty square has piece 6 instead. Scripts should therefore keep the coordinates within 0..7.
ScriptStep CmdChessGetSquare(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t board = o.ReadOperand8();
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    const int32_t piece = o.ReadRawU8();
    const int32_t colour = o.ReadRawU8();
    int32_t p = 0;
    int32_t c = 0;
    if (game && OnBoard(x, y)) {
        // Rows count from the top: x = 4, y = 7 gives 60, which is e1.
        const int square = x + 8 * y;
        p = board == 0 ? game->GetState().piece[square] : game->BackupPiece(square);
        c = board == 0 ? game->GetState().colour[square] : game->BackupColour(square);
    }
    setVar(o, piece, p);
    setVar(o, colour, c);
    return ScriptStep::kNext;
}

ScriptStep CmdChessState(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    o.accumulator = game ? game->GameState() : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdChessTakeBack(CScriptObject& o)
{
    return RunGameStep(o, &CChessGame::TakeBack);
}

ScriptStep CmdChessNewGame(CScriptObject& o)
{
    return RunGameStep(o, &CChessGame::NewGame);
}

ScriptStep CmdChessInitBoard(CScriptObject& o)
{
    return RunGameStep(o, &CChessGame::InitBoard);
}

ScriptStep CmdChessGetSide(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    setVar(o, o.ReadRawU8(), game ? game->GetState().side : 0);
    return ScriptStep::kNext;
}

// Field 0 gives the number of recorded moves and ignores the entry. Since 0 is also the answer for
// an entry out of range, a script needs that count to tell it from a real 0, such as square a8.
ScriptStep CmdChessGetRecord(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t dest = o.ReadRawU8();
    const int32_t field = o.ReadOperand8();
    const int32_t entry = o.ReadOperand8();
    setVar(o, dest, game ? RecordField(*game, field, entry) : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdChessInCheck(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t colour = o.ReadOperand8();
    o.accumulator = game && game->InCheck(colour) ? 1 : 0;
    return ScriptStep::kNext;
}

// save = 0 loads and any other value saves. F is 1 on success and 0 on failure or without a game.
ScriptStep CmdChessLoadSave(CScriptObject& o, int32_t save)
{
    CChessGame* game = o.script.chessGame;
    const int32_t slot = o.ReadOperand8();
    bool ok = false;
    if (game)
        ok = save == 0 ? game->LoadGame(slot) : game->SaveGame(slot);
    o.accumulator = ok ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdChessSetLimits(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t first = o.ReadOperand8();
    const int32_t second = o.ReadOperand8();
    if (game)
        game->SetLimits(first, second);
    return ScriptStep::kNext;
}

ScriptStep CmdChessGetLimitsState(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    setVar(o, o.ReadRawU8(), game ? game->LimitsState() : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdChessGetSuggestedMove(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    // All five destination bytes are read before anything is stored, with or without a game, so
    // the next command starts at the right place.
    int32_t dest[5];
    for (int32_t& d : dest)
        d = o.ReadRawU8();
    const ChessMove m = game ? game->SuggestedMove() : ChessMove{};
    // A square is split into column and row: 52 gives column 4 and row 6, which is e2. Without a
    // game all five values are 0, so source and target are the same square.
    const int32_t values[5] = {CChessGame::Column(m.from), CChessGame::Row(m.from), CChessGame::Column(m.to),
                               CChessGame::Row(m.to), m.promotion};
    for (int k = 0; k < 5; ++k)
        setVar(o, dest[k], values[k]);
    return ScriptStep::kNext;
}

ScriptStep CmdChessBackupBoard(CScriptObject& o)
{
    return RunGameStep(o, &CChessGame::BackupBoard);
}

ScriptStep CmdChessGetCaptured(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    const int32_t colour = o.ReadOperand8();
    const int32_t piece = o.ReadOperand8();
    const int32_t dest = o.ReadRawU8();
    int32_t n = 0;
    // The ranges are those of the captured array; piece 6, the empty square, has no counter and
    // gives 0.
    if (game && colour >= 0 && colour <= 1 && piece >= 0 && piece <= 5)
        n = game->GetState().captured[colour][piece];
    setVar(o, dest, n);
    return ScriptStep::kNext;
}

ScriptStep CmdGetTickCount(CScriptObject& o)
{
    setVar(o, o.ReadRawU8(), static_cast<int32_t>(o.scene.services.GetTickCount()));
    return ScriptStep::kNext;
}

// Takes the first free slot of the pool, a slot being free when its buffer is empty, and selects
// it for this object. Width 4 and count 10 give 40 zeroed bytes.
ScriptStep CmdTableAlloc(CScriptObject& o)
{
    // The width is kept as one byte per slot, so it is cut to that here, before the size is
    // computed: 260 counts as 4.
    const int32_t width = o.ReadOperand8() & 0xFF;
    const int32_t count = std::max(o.ReadOperand8(), 0);
    ScriptState& script = o.script;
    const int64_t bytes = int64_t{width} * count;
    auto free = std::find_if(script.tables.begin(), script.tables.end(),
                             [](const std::vector<uint8_t>& t) { return t.empty(); });
    // A table larger than the limit counts as one that cannot be had.
    if (free == script.tables.end() || bytes > ScriptState::kMaxTableBytes) {
        // A failed allocation also drops the object's selection. A table it had before stays
        // allocated and can be selected again by its slot number.
        o.currentTable = -1;
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const size_t slot = static_cast<size_t>(free - script.tables.begin());
    script.tableWidths[slot] = static_cast<uint8_t>(width);
    free->assign(static_cast<size_t>(bytes), 0);
    o.currentTable = static_cast<int32_t>(slot);
    o.accumulator = 1;
    return ScriptStep::kNext;
}

ScriptStep CmdTableFree(CScriptObject& o)
{
    // No current table, or one that names no slot of the pool (stale after table_pool).
    int32_t width = 0;
    std::vector<uint8_t>* table = CurrentTable(o, width);
    if (table == nullptr) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    // Swapping with a temporary gives the memory back, which clear() need not do, and leaves the
    // buffer empty, the mark by which CmdTableAlloc finds a free slot.
    std::vector<uint8_t>().swap(*table);
    // Only this object forgets the slot. Another object that selected it sees an empty table, or
    // the new one once the slot is allocated again.
    o.currentTable = -1;
    o.accumulator = 1;
    return ScriptStep::kNext;
}

// Any number is accepted and F is not set; a bad one shows only when a later table command gives F
// = 0.
ScriptStep CmdTableSelect(CScriptObject& o)
{
    o.currentTable = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdTableGetCurrent(CScriptObject& o)
{
    setVar(o, o.ReadRawU8(), o.currentTable);
    return ScriptStep::kNext;
}

ScriptStep CmdTableSet(CScriptObject& o)
{
    const int32_t entry = o.ReadOperand8();
    const int32_t value = o.ReadOperand8();
    int32_t width = 0;
    std::vector<uint8_t>* table = CurrentTable(o, width);
    if (table == nullptr || !EntryInside(*table, width, entry)) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const size_t at = static_cast<size_t>(int64_t{entry} * width);
    // The low byte is stored first: 4660 (0x1234) in width 2 becomes 0x34, 0x12. Higher bytes that
    // do not fit are dropped, so 300 in width 1 is stored as 44.
    for (int32_t k = 0; k < width; ++k) {
        // Bytes beyond the fourth repeat the sign.
        const int32_t shift = std::min(8 * k, 31);
        (*table)[at + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> shift);
    }
    o.accumulator = 1;
    return ScriptStep::kNext;
}

ScriptStep CmdTableGet(CScriptObject& o)
{
    const int32_t entry = o.ReadOperand8();
    const int32_t dest = o.ReadRawU8();
    const int32_t isSigned = o.ReadOperand8();
    int32_t width = 0;
    std::vector<uint8_t>* table = CurrentTable(o, width);
    // On failure the destination variable keeps its old value, so F is what tells a stored 0 from
    // a missing entry.
    if (table == nullptr || !EntryInside(*table, width, entry)) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const size_t at = static_cast<size_t>(int64_t{entry} * width);
    uint32_t v = 0;
    // Goes from the highest byte down to undo the low-first order of CmdTableSet. In entries wider
    // than four bytes the upper ones are shifted out again, leaving the low 32 bits.
    for (int32_t k = width - 1; k >= 0; --k)
        v = (v << 8) | (*table)[at + static_cast<size_t>(k)];
    // Extends the sign of narrow entries: 0xFE in width 1 becomes 0xFFFFFFFE, which is -2. Width 4
    // already has its sign in bit 31 and must stay out, since a shift by 32 is undefined.
    if (isSigned != 0 && width >= 1 && width <= 3 && ((*table)[at + static_cast<size_t>(width) - 1] & 0x80) != 0)
        v |= ~uint32_t{0} << (8 * width);
    setVar(o, dest, static_cast<int32_t>(v));
    o.accumulator = 1;
    return ScriptStep::kNext;
}

// Replaces the whole pool, so the tables of all objects are lost while their selected numbers
// stay. A size of 0 leaves no slot, and every allocation then fails.
ScriptStep CmdTablePool(CScriptObject& o)
{
    const int32_t n = std::clamp<int32_t>(o.ReadOperand8(), 0, ScriptState::kMaxTables);
    ScriptState& script = o.script;
    // Clearing before the resize matters: resize alone would keep the old buffers in the slots
    // that remain, and those would not count as free.
    script.tables.clear();
    script.tables.resize(static_cast<size_t>(n));
    script.tableWidths.assign(static_cast<size_t>(n), 0);
    return ScriptStep::kNext;
}

// withPiece: the piece and colour operands follow; otherwise the square is cleared.
ScriptStep CmdChessSetSquare(CScriptObject& o, int32_t withPiece)
{
    CChessGame* game = o.script.chessGame;
    const int32_t board = o.ReadOperand8();
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    int32_t piece = CChessGame::kEmpty;
    int32_t colour = CChessGame::kEmpty;
    if (withPiece != 0) {
        // Only the low byte of each operand is kept, with its sign, so 255 becomes -1. Piece comes
        // before colour here, the reverse of the order in which SetSquare takes them.
        piece = static_cast<int8_t>(o.ReadOperand8());
        colour = static_cast<int8_t>(o.ReadOperand8());
    }
    if (game)
        SetSquare(*game, board, x, y, colour, piece);
    return ScriptStep::kNext;
}

// Without a game the variable gets 0, so it never keeps a stale count.
ScriptStep CmdChessGetCounter(CScriptObject& o)
{
    CChessGame* game = o.script.chessGame;
    setVar(o, o.ReadRawU8(), game ? game->GetCounter() : 0);
    return ScriptStep::kNext;
}
