#pragma once

// The names that the package builder keeps of a package's scripts, in "allscripts1.names" beside
// "allscripts1.bin": the source file of each command-script module, and the names of a class
// file's classes and methods. Faults and traces use them to say where they happened in the
// author's own terms. The file is optional: without it, or when it was written for another
// "allscripts1.bin" (its size line differs), every name is empty and the numbers stand alone.
//
// The file is text, a line each: "size N" (the byte size of "allscripts1.bin"), "module M NAME",
// "class C NAME", "method M NAME"; '#' starts a comment line, and other lines are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class EngineServices;

class ScriptNames {
public:
    static constexpr const char* kFileName = "allscripts1.names";
    // Longer files and names are not read.
    static constexpr int64_t kMaxFileBytes = 4 << 20;
    static constexpr size_t kMaxName = 200;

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

private:
    using Table = std::unordered_map<int32_t, std::string>;
    static std::string_view Find(const Table& table, int32_t n);

    bool loaded_ = false;
    Table modules_;
    Table classes_;
    Table methods_;
};
