// Package text on the console: a module, class or method name and a script's string reach
// stderr with their control bytes escaped, in fault messages, --verbose and --trace lines and
// the stop signal's message alike, so a package cannot clear the terminal, set its title or
// overwrite "error" with something else.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// ESC, BEL, CR and backspace, and how the console shows them.
const std::string kControls = "\x1b\x07\r\x08";
const std::string kShown = "\\x1b\\x07\\x0d\\x08";

// A package of one module (the object machine's class file with machine set) whose names file
// holds the controls in place of every "xxxx" (a class or method name) and calls a command
// script's source main.asm "m<controls>.asm": the builder takes plain names only.
std::string BuildPackageWithNames(const testsupport::TempDir& dir, const std::string& source, bool machine)
{
    dir.Write("main.asm", source);
    const std::string manifest = dir.Write(
        "manifest.json",
        std::string(R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4},
  )") + (machine ? R"({"name": "allscripts1.bin", "type": "classfile", "source": "main.asm"})"
                 : R"({"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"]})") +
            "\n]}\n");
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
    EXPECT_EQ(built.status, 0) << built.err;
    const std::vector<uint8_t> bytes = dir.Get("pkg/allscripts1.names");
    std::string names(bytes.begin(), bytes.end());
    // The module's row and the line table's source row alike.
    for (size_t at = names.find("main.asm"); at != std::string::npos; at = names.find("main.asm", at))
        names.replace(at, 4, "m" + kControls);
    for (size_t at = names.find("xxxx"); at != std::string::npos; at = names.find("xxxx", at))
        names.replace(at, 4, kControls);
    dir.Put("pkg/allscripts1.names", names);
    return dir / "pkg";
}

// The first byte of text that a terminal would act on (a control other than line end and tab),
// or -1.
int FirstControlAt(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            return static_cast<int>(i);
    }
    return -1;
}

TEST(ConsoleText, PackageTextReachesStderrEscaped)
{
    const std::string machine =
        ".globals 1\n.start main\n.slot run 0\n.class Gxxxxe\n.vtable Gxxxxe.rxxxxn\n.event 0 run\n"
        ".native start_thread id=startThread args=3\n"
        ".method main locals=0 args=0\n    push 0\n    new Gxxxxe\n    push 1\n    push 32\n"
        "    call_static start_thread\n    pop\n    yield\n"
        ".method Gxxxxe.rxxxxn locals=0 args=1\n    push 12345\n    get_field_8 0\n    yield\n";
    struct Case {
        const char* what;
        bool machine;
        std::string source;
        std::vector<std::string> options;
        bool signalled;                  // SIGTERM once the loop runs (it logs "ini file not found" first)
        std::vector<std::string> shown;  // each on stderr
    };
    const Case cases[] = {
        {"a module name in a fault message", false, "start:\n scrollspeed 0\n", {}, false,
         {"scrollspeed must not be set to 0! (in object 0 at pc=0000 of module 0 (m" + kShown + ".asm:2))\n"}},
        {"a script's string operand in the fault and in --verbose lines", false,
         " text_load_file \"ab\\x1b[2J\\x07\\r\\x08c\"\n yield\n", {"--verbose"}, false,
         {"corvello: Unable to load text file ab\\x1b[2J\\x07\\x0d\\x08c (in object 0",
          "E Unable to load text file ab\\x1b[2J\\x07\\x0d\\x08c\n"}},
        {"class and method names in --trace lines and the fault", true, machine, {"--trace"}, false,
         {"S f1 obj65538 pc=000c G" + kShown + "e.r" + kShown + "n: push_16",
          "corvello: invalid object id (in G" + kShown + "e.r" + kShown + "n at pc=0011, the thread of class G" +
              kShown + "e)\n"}},
        {"the module name in the stop signal's message", false, " ini_flag10\nstart:\n inc g1\n jump start\n",
         {"--verbose"}, true, {"corvello: stopped by SIGTERM in object 0 at pc=", " of module 0 (m" + kShown + ".asm:"}},
    };
    for (const auto& [what, isMachine, source, options, signalled, shown] : cases) {
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        const std::string pkg = BuildPackageWithNames(dir, source, isMachine);
        std::vector<std::string> args = {"--headless", "--virtual-clock"};
        args.insert(args.end(), options.begin(), options.end());
        if (!signalled)
            args.insert(args.end(), {"--frames", "20"});
        args.push_back(pkg);
        testsupport::RunningProgram program(testsupport::CorvelloCommand(args));
        ASSERT_TRUE(program.Started());
        if (signalled) {
            ASSERT_TRUE(program.WaitForError("ini file not found", 120000));
            program.Signal(SIGTERM);
        }
        const auto r = program.Wait(120000);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(FirstControlAt(r.err), -1) << r.err;
        for (const std::string& text : shown)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    }
}

}  // namespace
