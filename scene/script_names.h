#pragma once

// The names that the package builder keeps of a package's scripts, in "allscripts1.names" beside
// "allscripts1.bin": the source file of each command-script module, and the names of a class
// file's classes and methods. Faults and traces use them to say where they happened in the
// author's own terms. The file is optional: without it, or when it was written for another
// "allscripts1.bin" (its size line differs), every name is empty and the numbers stand alone.
//
// The file is text, a line each: "size N" (the byte size of "allscripts1.bin"), "module M NAME",
// "class C NAME", "method M NAME"; '#' starts a comment line, and other lines are skipped.
// A command-script package's line table: "source S NAME" names source file S, and
// "line M PC S LINE" says that module M's code from PC on (up to the next row's PC) was
// assembled from line LINE of source S, which may be a library that every module holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class EngineServices;

class ScriptNames {
public:
    static constexpr const char* kFileName = "allscripts1.names";
    // Longer files and names are not read (a line table takes some 15 bytes a statement).
    static constexpr int64_t kMaxFileBytes = 16 << 20;
    static constexpr size_t kMaxName = 200;

    // A source line: empty file when the table has none for the place.
    struct SourceLine {
        std::string_view file;
        int32_t line = 0;
    };

    // Reads the file on the first call; later calls do nothing until Forget. scriptsSize: the
    // byte size of the "allscripts1.bin" that runs.
    void Load(EngineServices& services, int64_t scriptsSize);
    void Forget();
    // Takes the text of a names file (Load's second half); false when it does not describe a
    // file of scriptsSize bytes, and then no name is kept.
    bool Parse(std::string_view text, int64_t scriptsSize);

    // Empty when the file gives none.
    std::string_view Module(int32_t m) const { return Find(modules_, m); }
    std::string_view Class(int32_t id) const { return Find(classes_, id); }
    std::string_view Method(int32_t id) const { return Find(methods_, id); }
    // The line that module m's code at pc was assembled from.
    SourceLine Line(int32_t m, uint32_t pc) const;

private:
    using Table = std::unordered_map<int32_t, std::string>;
    static std::string_view Find(const Table& table, int32_t n);

    struct LineRow {
        uint32_t pc;
        int32_t source;
        int32_t line;
    };
    void Clear();
    bool ParseLineRow(int32_t module, std::string_view rest);

    bool loaded_ = false;
    Table modules_;
    Table classes_;
    Table methods_;
    Table sources_;
    // Each module's rows, sorted by pc once the file is read.
    std::unordered_map<int32_t, std::vector<LineRow>> lines_;
};
