// How a run ends: a script's error ends it with status 2 and the error on stderr (without
// --verbose); a quit the script asks for ends it with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/store_quota.h"
#include "one_module_package.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// A package of one module with this source (and no text file, no sprites): command script, or
// with machine set the object machine's class file.
std::string BuildScriptPackage(const testsupport::TempDir& dir, const std::string& source, bool machine = false,
                               const std::string& more = "")
{
    return apptest::BuildOneModulePackage(dir, source, machine, R"(, "recordAreaSize": 10)", more);
}

// Each message names where the error happened: the object, the pc of its command and the module,
// with the source file the package's builder kept for it. Beneath it come the run's own warnings
// and errors, not the start-up's figures.
TEST(ExitStatus, EveryScriptErrorEndsWithStatusTwoAndItsMessage)
{
    struct Case {
        const char* source;
        const char* message;
        const char* pc;
        const char* line;            // the source line of that pc, ":N", or "" past the code
        const char* also = nullptr;  // a line told before the message, beneath it
    };
    const Case cases[] = {
        {".byte 0x3f, 0xa3", "Unknown (0x3f) command: 0x3fa3", "0000", ":2"},
        {"set_f o0", "getVar: invalid other; Object: 0, Other: -1", "0000", ":2"},
        {"set_word o0, 5", "setVar: invalid other; Object: 0, Other: -1", "0000", ":2"},
        {"top:\n call top", "Attention: The call depth can be max. 20", "0000", ":3", "  error: Callstack overflow in object\n"},
        {"call_object -1, start", "Invalid object used. (-1 of", "0000", ":2"},
        {"return", "Callstack underun in object", "0000", ":2"},
        {"new kid\n new kid\n new kid\nkid:\n yield\n jump kid", "new: Too many objects", "0008", ":4"},
        {"draw_sprite -1", "Negative value at setSprite (value: -1)", "0000", ":2"},
        {"draw_sprite 1", "Sprites not loaded at setSprite (value: 1)", "0000", ":2"},
        {"set_word g1, -30000\n set_other g1\n kill_other", "Invalid deco sprite", "0006", ":4"},
        {"draw_text 2, 0, 0", "Invalid text unit number in object 0: 0", "0000", ":2"},
        {"draw_text_number 2, 1, 0, 0", "Invalid text unit number in object 0: 0", "0000", ":2"},
        {"img_screen_shot 1, 1, 0, 0", "img_screen_shot: invalid image number: 0", "0000", ":2"},
        {"scrollspeed 0", "scrollspeed must not be set to 0!", "0000", ":2"},
        {"get_text_len g1, 1", "get_text_len: invalid string id 1 of string 1", "0000", ":2"},
        {"str_append 1, 2", "str_append: invalid string id 1 of string 1", "0000", ":2"},
        {"rms_set 1, 50", "Trying to write into recordstore at position 50", "0000", ":2"},
        {"rms_get g1, 50", "Trying to read from recordstore at position 50", "0000", ":2"},
        {"rms_save_text 2", "Text MUST be completely loaded before rms access.", "0000", ":2"},
        {"app_start 7", "app_start: Could not start netpackage with id: 7", "0000", ":2"},
        {"img_set_slot_count -1", "img_set_slot_count: invalid number of image slots: -1", "0000", ":2"},
        {"img_select 5\n img_free", "img_free: invalid image number: 5", "0003", ":3"},
        {"img_select 5\n img_create_mutable 4, 4", "img_create_mutable: invalid image number: 5", "0003", ":3"},
        {"text_load_file \"absent\"", "Unable to load text file absent", "0000", ":2"},
        {"goto 0x7fff00", "IndexOutOfBounds in CBuffer", "7fff00", ""},
        {"set_word l0, 4\n load_module l0", "load_module 4 names no module: ", "0004", ":3"},
        {"str_load", "str_load failed", "0000", ":2"},
    };
    for (const auto& [source, message, pc, line, also] : cases) {
        SCOPED_TRACE(source);
        testsupport::TempDir dir;
        const std::string pkg = BuildScriptPackage(dir, std::string("start:\n ") + source + "\n yield\n jump start\n");
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "20", pkg});
        EXPECT_EQ(r.status, 2) << r.err;
        const size_t at = r.err.find(std::string("corvello: ") + message);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string place = std::string(" (in object 0 at pc=") + pc + " of module 0 (main.asm" + line + "))\n";
        EXPECT_NE(r.err.find(place, at), std::string::npos) << r.err;
        if (also != nullptr) {
            EXPECT_NE(r.err.find(also, at), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("DispX"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("resumed"), std::string::npos) << r.err;
    }
}

// Beneath a failure's message stand the warnings and errors of the run that led to it, oldest
// first, without the start-up's figures and without the message again.
TEST(ExitStatus, TheLinesBeneathAFailureAreTheRunsOwn)
{
    testsupport::TempDir dir;
    const std::string pkg = BuildScriptPackage(dir, "start:\n div g1, 0\n yield\n scrollspeed 0\n");
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "20", pkg});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("corvello: scrollspeed must not be set to 0! (in object 0 at pc=0004 of module 0 (main.asm:4))\n"
                         "  error: Could not load key mapping table\n"
                         "  warning: Ignore Division by 0 (in object 0 at pc=0000 of module 0 (main.asm:2))\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("scrollspeed must not", r.err.find("scrollspeed must not") + 1), std::string::npos) << r.err;
}

// Class-based packages: the method and the pc, the thread's class, the native that faulted, and
// for a callback the event and the listener's class.
TEST(ExitStatus, EveryMachineFaultNamesItsPlace)
{
    const std::string head =
        ".globals 1\n.start main\n.slot run 0\n.class Game\n.vtable Game.run\n.event 0 run\n.wellknown 11..13 1\n"
        ".native start_thread id=startThread args=3\n.native clear_fields id=clearFields11To13 args=1\n"
        ".method main locals=0 args=0\n    push 0\n    new Game\n    push 1\n    push 32\n"
        "    call_static start_thread\n    pop\n    yield\n";
    struct Case {
        const char* what;
        std::string source;
        const char* message;
    };
    const Case cases[] = {
        {"an instruction of a thread", head + ".method Game.run locals=0 args=1\n    push 12345\n    get_field_8 0\n    yield\n",
         "invalid object id (in Game.run at pc=0011, the thread of class Game)"},
        {"a native", head + ".method Game.run locals=0 args=1\n    push 12345\n    call_static clear_fields\n    yield\n",
         "invalid object id (in native clearFields11To13 called from Game.run at pc=0011, the thread of class Game)"},
        // checked=no: the assembler would refuse these pops; the machine's own check is tested.
        {"the stack", head + ".method Game.run locals=0 args=1 checked=no\n    pop\n    pop\n    pop\n    pop\n    pop\n    yield\n",
         "VM stack underflow (by pop in Game.run at pc=0011, the thread of class Game)"},
        // The instruction is found by walking the method's code, over a switch's table too.
        {"the stack after a switch", head + ".method Game.run locals=0 args=1 checked=no\n    push 7\n"
         "    switch 1 next, 2 next\nnext:\n    pop\n    pop\n    pop\n    pop\n    pop\n    yield\n",
         "VM stack underflow (by pop in Game.run at pc=0028, the thread of class Game)"},
        // Calls, returns and natives raise theirs outside the loop: the place names them as well.
        {"the stack of a call", head + ".method Game.run locals=0 args=1 checked=no\n    pop\n    pop\n    pop\n    pop\n"
         "    call_virtual run\n    yield\n",
         "VM stack underflow (by call_virtual_8 in Game.run at pc=0012, the thread of class Game)"},
        {"a call with no room for its frame", head + ".method Game.run locals=0 args=1\n    call_static Game.deep\n    yield\n"
         ".method Game.deep locals=0 args=0\n    call_static Game.deep\n    return\n",
         "VM stack overflow (by call_static_8 in Game.deep at pc=0011, the thread of class Game)"},
        {"a return past the stack's bottom", head + ".method Game.run locals=0 args=1\n    call_static Game.back\n    yield\n"
         ".method Game.back locals=0 args=0 checked=no\n    push 100\n    store_local_8 -1\n    return\n",
         "VM stack underflow (by return in Game.back at pc=0014, the thread of class Game)"},
        {"a native short of its arguments", head + ".method Game.run locals=0 args=1 checked=no\n    pop\n    pop\n    pop\n"
         "    pop\n    call_static clear_fields\n    yield\n",
         "VM stack underflow (by call_static_8 in native clearFields11To13 called from Game.run at pc=0012, the thread of "
         "class Game)"},
        // Operands in the wrong order: the plain id of the Game object (2) where the array stands.
        {"an int stored into an object", head + ".method Game.run locals=0 args=1\n    push 7\n    push 2\n    push 0\n"
         "    store_int\n    yield\n",
         "not an array: 2 is an object of class Game (by store_int in Game.run at pc=0013, the thread of class Game)"},
        {"a pool string where a String stands", ".string pad \"a pool string that keeps the next offset past the heap ids\"\n"
         ".string questions \"questions\"\n.native println_string id=printlnString args=1\n" + head +
         ".method Game.run locals=0 args=1\n    push @questions\n    call_static println_string\n    yield\n",
         "a pool string (offset 59, \"questions\") is given where a String object stands: a String is an object whose "
         "class maps field 14, given a line by createOrFreeString (in native printlnString called from Game.run at "
         "pc=0010, the thread of class Game)"},
        {"the main code", ".globals 1\n.start main\n.method main locals=0 args=0\n    push 0\n    push 77\n    get_field_8 3\n    yield\n",
         "invalid object id (in main at pc=0006, the main code)"},
        {"a listener without the event", ".globals 1\n.start main\n.class Hud\n.vtable\n.event 0 0\n"
         ".method main locals=0 args=0\n    new Hud\n    yield\n",
         "Error in callback function, the given listener is not derived from the needed object. (for event 5 to class Hud: "
         "the class file's event map has 1 entries, events 0 to 0)"},
        {"a listener whose virtual table is one slot short", ".globals 1\n.start main\n.class Hud\n.vtable\n.event 5 0\n"
         ".method main locals=0 args=0\n    new Hud\n    yield\n",
         "Error in callback function, the given listener is not derived from the needed object. (for event 5 to class Hud: "
         "the event map gives virtual slot 0, but the virtual table of class Hud has 0 slots)"},
        {"a main code that leaves no listener", ".globals 1\n.start main\n.method main locals=0 args=0\n    push 1\n    yield\n",
         "Error in callback function, the given listener is not derived from the needed object. (for event 5: the main "
         "code left no listener in word 0 of its stack, which holds the global object)"},
    };
    for (const auto& [what, source, message] : cases) {
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        const std::string pkg = BuildScriptPackage(dir, source, true);
        const std::string input = dir.Write("keys.txt", "3 down ENTER\n4 up ENTER\n");
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "20", "--input", input, pkg});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("corvello: ") + message + "\n"), std::string::npos) << r.err;
    }
}

TEST(ExitStatus, AQuitTheScriptAsksForEndsWithStatusZero)
{
    testsupport::TempDir dir;
    const auto r = testsupport::RunCorvello(
        {"--headless", "--virtual-clock", "--frames", "20", BuildScriptPackage(dir, "exit\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A loop that never yields holds its frame; SIGTERM and SIGINT still end the run with status 2,
// naming the object or thread and the pc it was at. Headless and in SDL's window.
TEST(ExitStatus, ASignalStopsALoopThatNeverYields)
{
    // Each logs a line just before its loop: the signal comes once that line is out.
    struct Case {
        const char* engine;
        bool machine;
        const char* source;
        const char* looping;
        const char* where;
    };
    const Case engines[] = {
        {"command script", false, " ini_flag10\nstart:\n inc g1\n jump start\n", "ini file not found",
         "in object 0 at pc="},
        {"object machine", true,
         ".globals 1\n.start main\n.native println_int id=printlnInt args=1\n.method main locals=1 args=0\n"
         "    push 7\n    call_static println_int\nagain:\n    inc_local 0\n    jmp_8 again\n",
         "println", "in main at pc="},
    };
    for (const auto& [engine, machine, source, looping, where] : engines) {
        testsupport::TempDir dir;
        const std::string pkg = BuildScriptPackage(dir, source, machine);
        for (const bool windowed : {false, true}) {
            for (const int signal : {SIGTERM, SIGINT}) {
                SCOPED_TRACE(std::string(engine) + (windowed ? " windowed " : " headless ") + std::to_string(signal));
                std::vector<std::string> args = {"--verbose", pkg};
                if (!windowed)
                    args.insert(args.begin(), "--headless");
                testsupport::RunningProgram program(testsupport::CorvelloCommand(args),
                                                    {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
                ASSERT_TRUE(program.Started());
                ASSERT_TRUE(program.WaitForError(looping, 120000));
                program.Signal(signal);
                const auto r = program.Wait(120000);
                EXPECT_FALSE(r.timedOut);
                EXPECT_EQ(r.status, 2) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
                const std::string line = std::string("corvello: stopped by ") + (signal == SIGTERM ? "SIGTERM " : "SIGINT ") + where;
                EXPECT_NE(r.err.find(line), std::string::npos) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
            }
        }
    }
}

// A --verbose run whose console nobody reads (a pipe to a paused pager) is held in each write of
// its log once the pipe is full; a stop signal still ends it within a moment, with the status of
// a stop (its reason waits behind the unread lines and goes with the run).
TEST(ExitStatus, AStopEndsARunWhoseConsoleIsNotRead)
{
    struct Case {
        const char* engine;
        bool machine;
        const char* source;
    };
    const Case engines[] = {
        {"command script", false, "start:\n ini_flag10\n jump start\n"},
        {"object machine", true,
         ".globals 1\n.start main\n.native println_int id=printlnInt args=1\n.method main locals=1 args=0\n"
         "again:\n    push 7\n    call_static println_int\n    jmp_8 again\n"},
    };
    for (const auto& [engine, machine, source] : engines) {
        testsupport::TempDir dir;
        const std::string pkg = BuildScriptPackage(dir, source, machine);
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(engine) + " " + std::to_string(signal));
            testsupport::RunningProgram program(
                testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", pkg}));
            ASSERT_TRUE(program.Started());
            // The pipe is full: the run waits in a write of its log.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return program.UnreadError() >= 60000; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_FALSE(program.Ended(0));
            program.Signal(signal);
            // Unread, the pipe would hold the run forever: ending at all is what counts, however
            // long a loaded machine takes to get there.
            EXPECT_TRUE(program.Ended(120000));
            const auto r = program.Wait(120000);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 2);
        }
    }
}

// The frame watchdog of a --frames run ends it too while it waits on its unread console: the
// frame that the blocked write holds is past its bound (10 s).
TEST(ExitStatus, TheFrameWatchdogEndsARunWhoseConsoleIsNotRead)
{
    testsupport::TempDir dir;
    const std::string pkg = BuildScriptPackage(dir, "start:\n ini_flag10\n jump start\n");
    testsupport::RunningProgram program(
        testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", "--frames", "1000", pkg}));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return program.UnreadError() >= 60000; }));
    // Without the watchdog the unread pipe holds the run forever.
    EXPECT_TRUE(program.Ended(120000));
    const auto r = program.Wait(120000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A record store that cannot be written is told once per file and reason; the old file stays whole
// and the run goes on to the script's own exit.
TEST(ExitStatus, AFailedSaveIsToldOnceAndKeepsTheOldFile)
{
    testsupport::TempDir dir;
    // Each run counts one more in the store, so a save that got through would change it.
    const std::string pkg = BuildScriptPackage(
        dir, "text_load_file \"text\"\n rms_load\n rms_get g1, 0\n inc g1\n rms_set g1, 0\n rms_save\n yield\n rms_save\n yield\n exit\n",
        false, R"(, {"name": "text.txt", "type": "text", "lines": ["A", "B"]})");
    struct Case {
        const char* how;
        std::vector<std::string> prefix;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only data folder", {}, "Permission denied"},
        {"file-size limit", {"prlimit", "--fsize=4", "--"}, "File too large"},
    };
    for (const auto& [how, prefix, reason] : cases) {
        SCOPED_TRACE(how);
        testsupport::TempDir data;
        const std::vector<std::string> run = {"--headless", "--virtual-clock", "--frames", "50", "--data", data.Path(), pkg};
        const auto first = testsupport::RunCorvello(run);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::vector<uint8_t> old = data.Get("store0.rs");
        ASSERT_FALSE(old.empty());
        const bool readOnly = prefix.empty();
        if (readOnly) {
            if (::geteuid() == 0) {
                std::printf("the read-only case is skipped: root writes into a read-only folder\n");
                continue;
            }
            std::filesystem::permissions(data.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }
        std::vector<std::string> command = prefix;
        for (const std::string& a : testsupport::CorvelloCommand(run))
            command.push_back(a);
        const auto r = testsupport::RunProgram(command);
        if (readOnly)
            std::filesystem::permissions(data.Path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = "corvello: could not save store0.rs in " + data.Path() + ": " + reason;
        EXPECT_EQ(Count(r.err, line), 1u) << r.err;
        EXPECT_EQ(Count(r.err, "could not save"), 1u) << r.err;
        EXPECT_EQ(data.Get("store0.rs"), old);
        EXPECT_FALSE(data.HasTemporaries());
    }
}

// A save that cannot get the data folder's lock (another instance holds it, stopped in the middle
// of a save) gives up after its wait and fails like any other: told once, the old file whole.
TEST(ExitStatus, ASaveThatWaitsTooLongForTheFoldersLockFails)
{
    testsupport::TempDir dir;
    const std::string pkg = BuildScriptPackage(
        dir, "text_load_file \"text\"\n rms_set 7, 0\n rms_save\n exit\n", false,
        R"(, {"name": "text.txt", "type": "text", "lines": ["A", "B"]})");
    testsupport::TempDir data;
    // A store of one record holding "abc".
    const std::vector<uint8_t> old = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    data.Put("store0.rs", old);
    const int folder = ::open(data.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--data", data.Path(), pkg});
    ::close(folder);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line = "corvello: could not save store0.rs in " + data.Path() + ": Resource temporarily unavailable";
    EXPECT_EQ(Count(r.err, line), 1u) << r.err;
    EXPECT_EQ(data.Get("store0.rs"), old);
    EXPECT_FALSE(data.HasTemporaries());
}

// The record stores of the data folder take at most the quota together. A save past it fails as
// on a full disk, whatever makes it (the record area, a blob, reserved storage): the script is
// told, the old file stays whole, one warning names the file, and the folder holds no more.
TEST(ExitStatus, ASavePastTheStoresQuotaFailsAsOnAFullDisk)
{
    // The example store of one record holding "abc".
    const std::vector<uint8_t> old = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    // 20,000 bytes of data for the blob, after the code.
    std::string data = "data:\n";
    for (int i = 0; i < 20000 / 32; ++i)
        data += " .s32 1, 2, 3, 4, 5, 6, 7, 8\n";
    // A record area of 30,000 bytes makes a store of 30,028; an amount of 120,000 is three blocks
    // (two of 51,200 bytes and one of 17,600).
    const std::string area30000 = " set_word g1, 30000\n rms_resize g1\n";
    const std::string amount120000 = " set_word g1, 30000\n add g1, g1\n add g1, g1\n";
    constexpr int64_t kBlock = 4096;
    struct Case {
        const char* what;
        std::string saves;    // ends with a jump to ok when F is what the row expects
        const char* file;     // the file whose save fails; none for a save that fits
        bool existed;         // the file was there before: it must stay as it was
        int64_t room;         // the room left besides that file, which counts 1 block
        std::vector<std::pair<const char*, size_t>> written;  // files saved, and their sizes
    };
    const Case cases[] = {
        {"the record area, within the quota", area30000 + " rms_save\n jump_if_eq 1, ok\n", nullptr, true,
         8 * kBlock, {{"store0.rs", 30028}}},
        {"the record area", area30000 + " rms_save\n jump_if_eq 0, ok\n", "store0.rs", true, 2 * kBlock, {}},
        {"a blob", " set_word g2, 20000\n blob_write_code 3, data, 0, g2, 1\n jump_if_eq 3, ok\n", "big.rs", true,
         2 * kBlock, {}},
        {"reserved storage", " set_word g1, 30000\n storage_reserve g1\n jump_if_eq 0, ok\n", "block0.rs", true,
         2 * kBlock, {}},
        // Each block of 51,216 bytes counts 13 blocks of 4 KiB; the third (17,616) does not fit.
        {"reserved storage, the first blocks fitting", amount120000 + " storage_reserve g1\n jump_if_eq 0, ok\n",
         "block2.rs", false, 26 * kBlock, {{"block0.rs", 51216}, {"block1.rs", 51216}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string pkg = BuildScriptPackage(
            dir, " text_load_file \"text\"\n" + c.saves + " scrollspeed 0\nok:\n yield\n exit\n" + data, false,
            R"(, {"name": "text.txt", "type": "text", "lines": ["A", "big"]})");
        testsupport::TempDir folder;
        const std::string replaced = c.file ? c.file : "store0.rs";
        if (c.existed)
            folder.Put(replaced, old);
        folder.Put("filler.rs", std::string());
        const int64_t taken = c.existed ? kBlock : 0;
        std::filesystem::resize_file(folder / "filler.rs",
                                     static_cast<uintmax_t>(host::kStoreQuotaBytes - taken - c.room));

        const auto r = testsupport::RunCorvello(
            {"--headless", "--virtual-clock", "--frames", "20", "--data", folder.Path(), pkg});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& [name, size] : c.written)
            EXPECT_EQ(folder.Get(name).size(), size) << name;
        if (c.file) {
            EXPECT_EQ(folder.Has(c.file), c.existed);
            if (c.existed) {
                EXPECT_EQ(folder.Get(c.file), old);
            }
            const std::string line =
                std::string("corvello: could not save ") + c.file + " in " + folder.Path() + ": Disk quota exceeded";
            EXPECT_EQ(Count(r.err, line), 1u) << r.err;
        }
        EXPECT_EQ(Count(r.err, "could not save"), c.file ? 1u : 0u) << r.err;
        EXPECT_FALSE(folder.HasTemporaries());
        int64_t counted = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            if (host::IsStoreFileName(entry.path().filename().string()))
                counted += host::StoreCharge(static_cast<int64_t>(entry.file_size()));
        EXPECT_LE(counted, host::kStoreQuotaBytes);
    }
}

// The process that writes a temporary file ".NAME.Corvello-PID-N.tmp".
pid_t WriterOf(const std::string& temporary)
{
    const size_t dash = temporary.rfind('-');
    const size_t before = temporary.rfind('-', dash - 1);
    return static_cast<pid_t>(std::stol(temporary.substr(before + 1, dash - before - 1)));
}

// Whether the process is stopped (state T in /proc/PID/stat).
bool Stopped(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// A run that starts in a data folder keeps the saves in flight of the runs already there: one
// run that saves its store every frame loses none while 60 others start beside it, each run by
// start (a prefix such as a sandbox's, or none). So that each start meets a save in flight, the
// saver is stopped in the middle of one (its temporary file written, older than the runs that
// start) and goes on once they have started. In the later rounds the temporary's time is put an
// hour and a day into the past: what the starting runs see when their clock is that far ahead
// of the one that wrote it (a clock stepped since, a file server's clock behind ours).
void KeepsTheSavesOfARunningSaver(const std::function<std::vector<std::string>(std::vector<std::string>)>& start)
{
    testsupport::TempDir dir;
    // A store of 100,028 bytes; slot 0 of the area counts the saves.
    const std::string saver = BuildScriptPackage(
        dir,
        " text_load_file \"text\"\n set_word g1, 25000\n add g1, g1\n add g1, g1\n rms_resize g1\n"
        "again:\n rms_get g2, 0\n inc g2\n rms_set g2, 0\n rms_save\n jump_if_eq 0, lost\n yield\n jump again\n"
        "lost:\n scrollspeed 0\n",
        false, R"(, {"name": "text.txt", "type": "text", "lines": ["A", "B"]})");
    testsupport::TempDir otherDir;
    const std::string other = BuildScriptPackage(otherDir, "start:\n yield\n jump start\n");
    testsupport::TempDir data;
    // Slot 0 of the area, after the store's and the record's headers.
    const auto saves = [&data] {
        const std::vector<uint8_t> store = data.Get("store0.rs");
        return store.size() == 100028u ? store[28] | store[29] << 8 : -1;
    };
    const auto inFlight = [&data] {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(data.Path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".tmp")
                return it->path().string();
        return std::string();
    };

    testsupport::RunningProgram saving(
        testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--data", data.Path(), saver}));
    ASSERT_TRUE(saving.Started());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return saves() >= 0; }));
    for (const int ahead : {0, 3700, 90000}) {
        SCOPED_TRACE("the clock " + std::to_string(ahead) + " s ahead");
        // A save has ended since the last round: the one stopped next is another.
        const int before = saves();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return saves() != before; }));
        std::string temporary;
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const std::string seen = inFlight();
            if (seen.empty())
                return false;
            saving.Signal(SIGSTOP);
            const pid_t writer = WriterOf(seen);
            if (testsupport::WaitUntil([writer] { return Stopped(writer); }))
                temporary = inFlight();
            if (temporary.empty())
                saving.Signal(SIGCONT);
            return !temporary.empty();
        }));
        if (ahead != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
            const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - ahead, st.st_mtim.tv_nsec}};
            ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
        }
        std::vector<std::unique_ptr<testsupport::RunningProgram>> starting;
        for (int i = 0; i < 20; ++i)
            starting.push_back(std::make_unique<testsupport::RunningProgram>(start(testsupport::CorvelloCommand(
                {"--headless", "--virtual-clock", "--frames", "1", "--data", data.Path(), other}))));
        for (auto& run : starting) {
            const auto r = run->Wait(120000);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        ASSERT_TRUE(std::filesystem::exists(temporary)) << temporary;
        saving.Signal(SIGCONT);
    }
    // The saves go on after the starts.
    const int last = saves();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return saves() != last; }));
    saving.Signal(SIGTERM);
    const auto r = saving.Wait(120000);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Count(r.err, "could not save"), 0u) << r.err;
    EXPECT_EQ(Count(r.err, "scrollspeed"), 0u) << r.err;
}

TEST(ExitStatus, RunsStartingBesideASaverKeepItsSaves)
{
    KeepsTheSavesOfARunningSaver([](std::vector<std::string> command) { return command; });
}

// The same with each start in a sandbox of its own process-id namespace, where the saver's id
// names no process (or another one): the saver's lock on the folder, not its id, keeps its save.
TEST(ExitStatus, SandboxedRunsStartingBesideASaverKeepItsSaves)
{
    if (!testsupport::InOwnPidNamespace({}))
        GTEST_SKIP() << "no process-id namespace can be made here (unshare --pid needs root)";
    KeepsTheSavesOfARunningSaver([](std::vector<std::string> command) { return *testsupport::InOwnPidNamespace(command); });
}

// A save that waits for the data folder's lock, which another program holds, gives up at a stop
// signal: the run ends within a moment and says what stopped it, the save failed as a refused
// one (no store, the warning). One that waits the whole wait is over well within the frame
// bound: a --frames run is not ended for it.
TEST(ExitStatus, ASaveWaitingForTheFolderLockHeedsTheStopSignal)
{
    testsupport::TempDir dir;
    const std::string saver = BuildScriptPackage(
        dir, " text_load_file \"text\"\nagain:\n rms_save\n yield\n jump again\n", false,
        R"(, {"name": "text.txt", "type": "text", "lines": ["A", "B"]})");
    testsupport::TempDir data;
    const int held = ::open(data.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    testsupport::RunningProgram run(
        testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", "--data", data.Path(), saver}));
    ASSERT_TRUE(run.Started());
    // The first frame's save is waiting for the lock.
    ASSERT_TRUE(run.WaitForError("frame 1 at", 120000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.Signal(SIGTERM);
    const auto r = run.Wait(120000);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("corvello: stopped by SIGTERM"), std::string::npos) << r.err;
    // The save gave up at the signal, not at the end of its wait (that one is told as
    // EWOULDBLOCK): this, not the time it took, shows that the stop was heeded.
    EXPECT_EQ(Count(r.err, "corvello: could not save store0.rs in " + data.Path() + ": Operation canceled\n"), 1u)
        << r.err;
    EXPECT_FALSE(data.Has("store0.rs"));
    EXPECT_FALSE(data.HasTemporaries());

    const auto frames = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "1", "--data", data.Path(), saver});
    EXPECT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(Count(frames.err, "corvello: could not save store0.rs in " + data.Path() + ": " + std::strerror(EWOULDBLOCK)),
              1u)
        << frames.err;
    EXPECT_EQ(frames.err.find("did not end within"), std::string::npos) << frames.err;
    EXPECT_FALSE(data.Has("store0.rs"));
    ::close(held);
}

// The start-up sweep removes only the runtime's own leftovers: a temporary it names as its own,
// in the data folder itself, whose writer no longer runs. Files of the same look that a package
// ships, that lie in sub-folders, or that a person keeps there stay, with the package folder as
// the data folder too.
TEST(ExitStatus, TheStartUpSweepRemovesOnlyTheRuntimesLeftovers)
{
    testsupport::TempDir dir;
    const std::string pkg = BuildScriptPackage(
        dir, "start:\n yield\n jump start\n", false,
        R"(, {"name": "store0.rs.4194305-0.tmp", "type": "text", "lines": ["shipped"]})"
        R"(, {"name": "levels/cache.99999999-1.tmp", "type": "text", "lines": ["shipped"]})"
        R"(, {"name": ".store1.rs.corvello-4194305-0.tmp", "type": "text", "lines": ["shipped"]})");
    // A writer that is gone.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string leftover = ".store0.rs.Corvello-" + std::to_string(gone) + "-0.tmp";
    const std::vector<std::pair<std::string, bool>> planted = {
        {"notes/report.99999999-0.tmp", true},
        {"notes/.report.Corvello-" + std::to_string(gone) + "-0.tmp", true},  // left to a save of notes/report
        {"store2.rs.99999999-0.tmp", true},
        {leftover, false},
        {".blob.rs.Corvello-4194305-3.tmp", false},
    };
    const auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::pair<std::string, std::string>> shipped;
    for (const char* name : {"store0.rs.4194305-0.tmp", "levels/cache.99999999-1.tmp", ".store1.rs.corvello-4194305-0.tmp"}) {
        shipped.emplace_back(name, contents(pkg + "/" + name));
        ASSERT_FALSE(shipped.back().second.empty()) << name;
    }
    for (const bool ownFolder : {false, true}) {
        SCOPED_TRACE(ownFolder ? "a data folder of its own" : "the package folder as the data folder");
        testsupport::TempDir data;
        const std::string folder = ownFolder ? data.Path() : pkg;
        for (const auto& [name, kept] : planted) {
            const std::string path = folder + "/" + name;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << "someone's";
        }
        std::vector<std::string> run = {"--headless", "--virtual-clock", "--frames", "3"};
        if (ownFolder) {
            run.push_back("--data");
            run.push_back(data.Path());
        }
        run.push_back(pkg);
        const auto r = testsupport::RunCorvello(run);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& [name, kept] : planted)
            EXPECT_EQ(std::filesystem::exists(folder + "/" + name), kept) << name;
        for (const auto& [name, bytes] : shipped)
            EXPECT_EQ(contents(pkg + "/" + name), bytes) << name;
        if (!ownFolder)
            for (const auto& [name, kept] : planted)
                std::filesystem::remove(pkg + "/" + name);
    }
}

// --verbose leaves out the per-command lines; --trace names each command with its frame, object
// and pc, in both engines, and on the machine the method and what a static call calls.
TEST(ExitStatus, TheTraceNamesEachCommand)
{
    testsupport::TempDir dir;
    const std::string script = BuildScriptPackage(dir, "start:\n set_word g1, 5\n yield\n jump start\n");
    testsupport::TempDir machineDir;
    const std::string machine = BuildScriptPackage(
        machineDir,
        ".globals 1\n.start main\n.native println_int id=printlnInt args=1\n.method main locals=1 args=0\n"
        "    inc_local 0\n    push 7\n    call_static println_int\n    call_static step\n    yield\n"
        ".method step locals=0 args=0\n    return\n",
        true);
    struct Case {
        std::string package;
        const char* line;
    };
    const Case cases[] = {
        {script, "S f1 obj0 pc=0000 set_word Cmd: 0x3\n"},
        {script, "S f2 obj0 pc=0005 jump Cmd: 0x4\n"},
        {machine, "S f1 obj0 pc=0000 main: inc_local Op: 0xa\n"},
        {machine, "S f1 obj0 pc=0004 main: call_static_8 Op: 0x64 -> native printlnInt\n"},
        {machine, "S f1 obj0 pc=0006 main: call_static_8 Op: 0x64 -> step\n"},
        {machine, "S f1 obj0 pc=0009 step: return Op: 0x6e\n"},
    };
    for (const auto& [package, line] : cases) {
        SCOPED_TRACE(line);
        const auto traced = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3", "--trace", package});
        EXPECT_EQ(traced.status, 0) << traced.err;
        EXPECT_NE(traced.err.find(line), std::string::npos) << traced.err;
        const auto verbose = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3", "--verbose", package});
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.err.find("Cmd: 0x"), std::string::npos) << verbose.err;
        EXPECT_EQ(verbose.err.find("Op: 0x"), std::string::npos) << verbose.err;
        EXPECT_NE(verbose.err.find("frame 1 at"), std::string::npos) << verbose.err;
    }
}

// What the command line asked for and the run could not make is told, and a run that otherwise
// ended normally ends with status 1; a run that ended on an error keeps its status and tells both.
TEST(ExitStatus, OutputsTheRunCouldNotMakeAreTold)
{
    testsupport::TempDir dir;
    const std::string quiet = BuildScriptPackage(dir, "start:\n yield\n jump start\n");
    testsupport::TempDir faultyDir;
    const std::string faulty = BuildScriptPackage(faultyDir, "start:\n yield\n scrollspeed 0\n");
    testsupport::TempDir captures;
    // The first capture's file name is taken by a folder: it cannot be written, even by root.
    std::filesystem::create_directory(captures / "output-001.wav");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string package;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"a frame the run never reaches", {"--frames", "30", "--screenshot", "100:" + dir.File("late.png")}, quiet, 1,
         "corvello: the screenshot of frame 100 (" + dir.File("late.png") + ") was not made: the run ended after frame 30\n"},
        {"a file that cannot be written", {"--frames", "3", "--screenshot", "2:" + dir.File("none/x.png")}, quiet, 1,
         "corvello: cannot write the screenshot " + dir.File("none/x.png") + "\n"},
        {"a capture that cannot be written", {"--frames", "5", "--audio-capture", captures.Path()},
         testsupport::FixturePath("sound_lockstep"), 1, "corvello: cannot write the capture " + (captures / "output-001.wav")},
        {"a run that ended on an error", {"--frames", "30", "--screenshot", "100:" + dir.File("late.png")}, faulty, 2,
         "corvello: the screenshot of frame 100"},
    };
    for (const auto& [what, args, package, status, message] : cases) {
        SCOPED_TRACE(what);
        std::vector<std::string> command = {"--headless", "--virtual-clock"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back(package);
        const auto r = testsupport::RunCorvello(command);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        if (status == 2) {
            EXPECT_NE(r.err.find("corvello: scrollspeed must not be set to 0!"), std::string::npos) << r.err;
        }
    }
}

// A window run on a machine without a display stops at once and says how to run there; SDL's
// drivers that show nothing serve only a user who names one.
TEST(ExitStatus, AWindowWithoutADisplayStopsAtOnce)
{
    testsupport::TempDir dir;
    const std::string pkg = BuildScriptPackage(dir, "start:\n yield\n jump start\n");
    std::vector<std::string> command = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
    for (const std::string& a : testsupport::CorvelloCommand({pkg}))
        command.push_back(a);
    const auto r = testsupport::RunProgram(command, {}, 120000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    // SDL falls back on its "offscreen" driver, or (built without it) fails to start its video.
    const bool fellBack = r.err.find("corvello: no display: run with --headless (SDL found only its \"") !=
                          std::string::npos;
    const bool failed = r.err.find("corvello: cannot start the video system: ") != std::string::npos &&
                        r.err.find("(run with --headless where there is no display)") != std::string::npos;
    EXPECT_TRUE(fellBack || failed) << r.err;
}

// --frames N ends the run after frame N even when a modal screen runs its own frames inside it.
TEST(ExitStatus, FramesEndTheRunWhateverRuns)
{
    struct Case {
        const char* package;
        const char* frames;
    };
    const Case cases[] = {
        {CORVELLO_DEMO_DIR, "1"},
        {CORVELLO_DEMO_DIR, "2"},
        {CORVELLO_DEMO_DIR, "25"},   // the demo's splash
        {CORVELLO_DEMO_DIR, "45"},   // its loading screen
        {nullptr, "preview_program"},
        {nullptr, "text_input_program"},
    };
    for (const auto& [package, frames] : cases) {
        SCOPED_TRACE(std::string(package ? package : frames) + " " + frames);
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", frames};
        if (package != nullptr) {
            args.push_back(package);
        } else {
            args[3] = "3";
            args.push_back(testsupport::FixturePath(frames));
        }
        const auto r = testsupport::RunCorvello(args, {}, 120000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
