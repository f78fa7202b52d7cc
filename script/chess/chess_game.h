#pragma once
// CChessGame: the rules of chess for the board-game commands. It generates the pseudo-legal
// moves of the side to move, makes only moves that keep the mover's king safe, takes them back,
// judges the state of the game and saves whole games in the record store "brd<slot>".
// Squares run 0 = a8 .. 63 = h1; side 0 (light) moves towards row 0.

#include <cstdint>
#include <vector>

#include "core/package_files.h"
#include "core/random.h"


struct ChessMove {
    int8_t from = 0;
    int8_t to = 0;
    int8_t promotion = 0;  // 0 none, 1..4 knight .. queen
    uint8_t flags = 0;
};

struct ChessRecordEntry {
    ChessMove move;
    int8_t captured = 6;  // the piece on the target square before the move, 6 none
    int8_t castling = 0;
    int8_t enPassant = -1;
    int8_t fifty = 0;
    uint32_t hash = 0;
};

class CChessGame {
public:
    static constexpr int8_t kLight = 0;
    static constexpr int8_t kDark = 1;
    static constexpr int8_t kEmpty = 6;
    static constexpr int8_t kPawn = 0;
    static constexpr int8_t kKnight = 1;
    static constexpr int8_t kBishop = 2;
    static constexpr int8_t kRook = 3;
    static constexpr int8_t kQueen = 4;
    static constexpr int8_t kKing = 5;

    static constexpr uint8_t kFlagCapture = 1;
    static constexpr uint8_t kFlagCastling = 2;
    static constexpr uint8_t kFlagEnPassant = 4;
    static constexpr uint8_t kFlagDoubleStep = 8;
    static constexpr uint8_t kFlagPawn = 16;
    static constexpr uint8_t kFlagPromotion = 32;

    static constexpr int kMaxPly = 32;
    static constexpr int kMovesPerPly = 256;
    static constexpr int kMoveListSize = kMaxPly * kMovesPerPly;
    static constexpr int kMaxRecord = 400;
    static constexpr uint32_t kKeySeed = 127833324;
    static constexpr int32_t kDefaultSecondLimit = 33554432;
    static constexpr int32_t kDefaultFirstLimit = 2;
    // Saved game: 229 bytes plus 12 per recorded move.
    static constexpr int kSaveFixedBytes = 229;
    static constexpr int kSaveEntryBytes = 12;
    static constexpr int kSaveMaxBytes = kSaveFixedBytes + kSaveEntryBytes * kMaxRecord;

    // The position and everything a saved game holds.
    struct State {
        int8_t colour[64] = {};
        int8_t piece[64] = {};
        int8_t side = 0;
        int8_t otherSide = 1;
        int8_t castling = 0;
        int8_t enPassant = -1;
        int8_t fifty = 0;
        uint32_t hash = 0;
        int32_t ply = 0;
        int32_t recordedCount = 0;
        int16_t first[kMaxPly] = {};
        ChessRecordEntry record[kMaxRecord];
        int32_t secondLimit = 0;
        int32_t firstLimit = 0;
        uint8_t captured[2][6] = {};
    };

    // Nothing reads the book, and an opening book for a phone takes some kilobytes: a larger
    // "book.bin" is left unread.
    static constexpr int64_t kMaxBookBytes = int64_t{16} << 20;

    // files: where the opening book is looked up.
    explicit CChessGame(PackageFiles files);


    void NewGame();
    void InitBoard();
    void GenerateMoves(bool reset);
    bool MakeMove(ChessMove move);
    void TakeBack();
    bool InCheck(int colour) const;
    bool IsAttacked(int square, int colour) const;
    int GameState();
    int RepetitionCount() const;
    int FindMove(int x1, int y1, int x2, int y2, int choice) const;
    void SetLimits(int32_t first, int32_t second);
    void BackupBoard();
    void ClearCastlingRights() { s_.castling = 0; }
    int32_t GetCounter() const { return counter_; }
    bool SaveGame(int slot);
    bool LoadGame(int slot);
    void LoadOpeningBook();
    void InitHashKeys();
    uint32_t HashRandom();
    uint32_t ComputeHash() const;

    static int Column(int square) { return square & 7; }
    static int Row(int square) { return square >> 3; }

    // The saved-game bytes of the current game, and their parse; a parse that fails validation
    // leaves the game unchanged.
    std::vector<uint8_t> SaveBytes() const;
    bool LoadBytes(const uint8_t* data, int length);

    // Direct access for the board-editing commands and tests; these do not touch the hash.
    const State& GetState() const { return s_; }
    // The low bytes of the codes, whatever they are; false (nothing stored) for a square
    // outside 0..63.
    bool SetSquare(int square, int colour, int piece);
    bool SetBackupSquare(int square, int colour, int piece);
    int BackupColour(int square) const { return square >= 0 && square < 64 ? backupColour_[square] : 0; }
    int BackupPiece(int square) const { return square >= 0 && square < 64 ? backupPiece_[square] : 0; }
    void SetSideToMove(int side);
    void SetCastlingRights(int rights) { s_.castling = static_cast<int8_t>(rights & 15); }
    void SetEnPassant(int square);
    void SetFifty(int fifty) { s_.fifty = static_cast<int8_t>(fifty); }
    void RefreshHash() { s_.hash = ComputeHash(); }

    int Ply() const { return s_.ply; }
    int FirstIndex(int ply) const { return ply >= 0 && ply < kMaxPly ? s_.first[ply] : 0; }
    // The end of the moves generated at ply (first[ply + 1]); 0 past the table.
    int EndIndex(int ply) const { return ply >= 0 && ply + 1 < kMaxPly ? s_.first[ply + 1] : 0; }
    ChessMove MoveAt(int index) const;
    int LimitsState() const { return limitsState_; }
    const ChessMove& SuggestedMove() const { return suggested_; }
    const std::vector<uint8_t>& Book() const { return book_; }

private:
    void AddMove(int from, int to, uint8_t flags);
    void AddPromotions(int from, int to, uint8_t flags);
    void Push(int from, int to, int promotion, uint8_t flags);
    static bool Validate(const State& s);

    std::vector<ChessMove> moves_;
    ChessMove suggested_{};
    uint32_t pieceKeys_[2][6][64] = {};
    uint32_t sideKey_ = 0;
    uint32_t epKeys_[64] = {};
    MersenneTwister keys_;
    int32_t counter_ = 0;
    State s_;
    int8_t backupColour_[64] = {};
    int8_t backupPiece_[64] = {};
    uint8_t limitsState_ = 0;
    std::vector<uint8_t> book_;
    PackageFiles files_ = PackageFiles::kSkip;
};
