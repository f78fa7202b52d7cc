// corvello [options] PACKAGE_DIR: parses the command line, makes the host's window (SDL2 or
// headless) and runs the program shell.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/audio_mixer.h"
#include "host/files.h"
#include "host/frame_watchdog.h"
#include "host/input_script.h"
#include "host/out_of_memory.h"
#include "host/sdl_window.h"
#include "host/shared_library.h"
#include "host/stop_signal.h"
#include "host/system_font.h"
#include "host/wave_out.h"
#include "host/window.h"
#include "platform/win_ce_app.h"

namespace {

constexpr int kExitUsage = 64;

// WinMain has returned: a failure now is one of the run's end.
bool runEnded = false;

const char kUsage[] =
    "usage: corvello [options] PACKAGE_DIR\n"
    "  --headless            no window and no sound device\n"
    "  --frames N            stop after N frames\n"
    "  --screen WxH          raw screen size (default 240x320)\n"
    "  --depth 16|15|24      screen pixel format (default 16)\n"
    "  --hires               the raw screen is twice the logical screen\n"
    "  --scale N             window magnification; F11 toggles full screen\n"
    "  --data DIR            where the runtime writes, an existing folder (default PACKAGE_DIR)\n"
    "  --input FILE          scripted input (see docs/input.md)\n"
    "  --screenshot N:FILE   save frame N as a PNG (repeatable)\n"
    "  --virtual-clock       time advances only when the engine sleeps\n"
    "  --verbose             the log to stderr: information, warnings, errors, files\n"
    "  --trace               a line per script command and machine instruction to stderr\n"
    "  --audio-capture DIR   play sound into WAV files in DIR (output-001.wav, ...), not a device\n"
    "  --decoder-plugin PATH load this decoder plug-in for radio streams (repeatable; none by default)\n"
    "  --version             print the version and exit\n";

struct Options {
    bool headless = false;
    uint32_t frames = 0;
    host::ScreenOptions screen;
    std::string dataDir;
    std::string inputFile;
    std::vector<std::pair<uint32_t, std::string>> screenshots;
    bool virtualClock = false;
    bool verbose = false;
    bool trace = false;
    std::string audioCaptureDir;
    std::vector<std::string> decoderPlugins;
    std::string packageDir;
};

// A message of the program on the console. It goes through the console's writer like every
// other line there, so that package text in it (a path, a name, a reason) cannot act on the
// terminal.
void Tell(const std::string& text)
{
    host::WriteConsoleLine("corvello: " + text);
}

bool ParseInt(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// What is wrong with a --screenshot value, empty when nothing is (frame is then its frame).
std::string ScreenshotProblem(const std::string& value, long long& frame)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
        return "'" + value + "' has no ':' between the frame and the file";
    const std::string number = value.substr(0, colon);
    if (!ParseInt(number, LLONG_MIN, LLONG_MAX, frame))
        return "'" + number + "' is not a frame number";
    // The frames of a run count from 1: the first frame drawn is frame 1.
    if (frame < 1)
        return "frames count from 1, so frame " + number + " is never drawn";
    if (frame > UINT32_MAX)
        return "frame " + number + " is past the last frame a run counts, " + std::to_string(UINT32_MAX);
    if (colon + 1 >= value.size())
        return "no file after the ':'";
    return {};
}

// Returns 0 when the options are good, else the exit status (after printing why).
int ParseOptions(int argc, char** argv, Options& o)
{
    auto usage = [](const std::string& why) {
        if (!why.empty())
            Tell(why);
        host::WriteConsoleLine(std::string_view(kUsage, sizeof kUsage - 2));
        return kExitUsage;
    };
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasValue = true;
            }
        }
        auto needValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);  // the program's own text only
            return -1;
        } else if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--hires") {
            o.screen.hires = true;
        } else if (arg == "--virtual-clock") {
            o.virtualClock = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--frames") {
            if (!needValue() || !ParseInt(value, 1, UINT32_MAX, n))
                return usage("--frames takes a positive number");
            o.frames = static_cast<uint32_t>(n);
        } else if (arg == "--screen") {
            long long w = 0, h = 0;
            size_t x = std::string::npos;
            if (needValue())
                x = value.find('x');
            if (x == std::string::npos || !ParseInt(value.substr(0, x), 16, 4096, w) ||
                !ParseInt(value.substr(x + 1), 16, 4096, h))
                return usage("--screen takes WIDTHxHEIGHT, each 16 to 4096");
            o.screen.width = static_cast<int>(w);
            o.screen.height = static_cast<int>(h);
        } else if (arg == "--depth") {
            // 16, 15 and 24 are the screen formats the engine knows; another depth gives a
            // screen it refuses, as a phone with such a display would.
            if (!needValue() || !ParseInt(value, 1, 32, n))
                return usage("--depth takes 16, 15 or 24");
            o.screen.depth = static_cast<int>(n);
        } else if (arg == "--scale") {
            if (!needValue() || !ParseInt(value, 1, 16, n))
                return usage("--scale takes a number from 1 to 16");
            o.screen.scale = static_cast<int>(n);
        } else if (arg == "--data") {
            if (!needValue() || value.empty())
                return usage("--data takes a folder");
            o.dataDir = value;
        } else if (arg == "--input") {
            if (!needValue() || value.empty())
                return usage("--input takes a file");
            o.inputFile = value;
        } else if (arg == "--audio-capture") {
            if (!needValue() || value.empty())
                return usage("--audio-capture takes a folder");
            o.audioCaptureDir = value;
        } else if (arg == "--decoder-plugin") {
            if (!needValue() || value.empty())
                return usage("--decoder-plugin takes the path of a shared library");
            o.decoderPlugins.push_back(value);
        } else if (arg == "--screenshot") {
            if (!needValue())
                return usage("--screenshot takes FRAME:FILE");
            const std::string why = ScreenshotProblem(value, n);
            if (!why.empty())
                return usage("--screenshot takes FRAME:FILE: " + why);
            o.screenshots.emplace_back(static_cast<uint32_t>(n), value.substr(value.find(':') + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1)
        return usage(positional.empty() ? "no package folder" : "more than one package folder");
    o.packageDir = positional[0];
    return 0;
}

// The message, then the warnings and errors of the run that led to it (with --verbose every
// line has been printed already). The log's copy of the message itself is not repeated.
void PrintFailure(const std::string& reason)
{
    Tell(reason.empty() ? "the program ended on an error" : LogConsoleText(reason));
    if (LogIsVerbose())
        return;
    for (const LogRecentLine& line : LogRecentLines()) {
        if (!reason.empty() && reason.compare(0, line.text.size(), line.text) == 0)
            continue;
        host::WriteConsoleLine(std::string("  ") + (line.channel == kLogWarning ? "warning: " : "error: ") +
                               LogConsoleText(line.text));
    }
}

// The window's title: the package's name (the first line of the _name.txt that pkgtool writes
// from the manifest's "name", else the folder's name) and the program's.
std::string WindowTitle(const std::string& packageDir)
{
    std::string name;
    if (std::FILE* f = std::fopen((std::filesystem::path(packageDir) / "_name.txt").c_str(), "rb")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f) != nullptr)
            name = line;
        std::fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    if (name.empty())
        name = std::filesystem::weakly_canonical(std::filesystem::absolute(packageDir)).filename().string();
    return name.empty() ? "Corvello" : name + " - Corvello";
}

// A folder with a manifest and no settings file is a package's source: say how to build it.
bool RefusedAsSource(const std::string& packageDir)
{
    const std::filesystem::path dir(packageDir);
    std::error_code ec;
    if (!std::filesystem::exists(dir / "manifest.json", ec) || std::filesystem::exists(dir / "_set.bin", ec))
        return false;
    const std::string name = std::filesystem::weakly_canonical(std::filesystem::absolute(dir)).filename().string();
    // The command is run from the source folder, so the manifest is named by its absolute path,
    // not relative to the folder the user is in now.
    const std::string manifest = std::filesystem::absolute(dir / "manifest.json", ec).lexically_normal().string();
    Tell(packageDir + " is the source of a package (manifest.json), not a built package; build it with\n"
         "  python3 tools/pkgtool.py " + manifest + " -o build/" + name + "\n"
         "from the Corvello source folder, then run: corvello build/" + name);
    return true;
}

// Says why path cannot serve as the folder named what; true when it is a folder.
bool IsFolder(const std::string& what, const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    Tell("the " + what + " " + path +
         (std::filesystem::exists(path, ec) ? " is not a folder" : " does not exist"));
    return false;
}

// The folders the command line names exist, and the package folder is not a source folder;
// a refusal is told on stderr.
bool FoldersUsable(const Options& options)
{
    if (!IsFolder("package folder", options.packageDir))
        return false;
    if (RefusedAsSource(options.packageDir))
        return false;
    if (!options.dataDir.empty() && !IsFolder("data folder", options.dataDir))
        return false;
    // The stores' quota is counted, and the saves of instances sharing the folder locked, by
    // listing the folder: one that cannot be listed would hold them without either.
    const std::string& data = options.dataDir.empty() ? options.packageDir : options.dataDir;
    if (const int error = host::FolderListError(data); error != 0) {
        Tell("the data folder " + data + (options.dataDir.empty() ? " (the package folder)" : "") +
             " cannot be listed: " + std::strerror(error));
        return false;
    }
    if (!options.audioCaptureDir.empty() && !IsFolder("audio capture folder", options.audioCaptureDir))
        return false;
    return true;
}

// Plug-ins are native code: refuse at once a path that others could have written.
bool PluginsTrusted(const Options& options)
{
    if (options.decoderPlugins.empty())
        return true;
    host::SetPackageDir(options.packageDir);
    host::SetDataDir(options.dataDir);
    for (const std::string& path : options.decoderPlugins) {
        std::string why;
        if (!host::IsTrustedPluginPath(path, &why)) {
            Tell("the decoder plug-in " + path + " is refused: " + why);
            return false;
        }
    }
    host::SetDecoderPluginPaths(options.decoderPlugins);
    return true;
}

// Sound: the desktop's device for a window; a silent sink paced by the clock when headless,
// when the window has no device, or when the sound is captured to files (then also in capture).
// Null, told, when not even the sink can be made.
std::shared_ptr<host::WaveDevice> OpenAudio(const Options& options, std::shared_ptr<host::HeadlessAudio>& capture)
{
    std::shared_ptr<host::WaveDevice> audio;
    if (!options.headless && options.audioCaptureDir.empty()) {
        std::string error;
        audio = host::CreateSdlAudio(error);
        if (!audio)
            Tell(error + "; playing without sound");
    }
    if (!audio) {
        host::HeadlessAudioOptions audioOptions;
        audioOptions.captureDir = options.audioCaptureDir;
        std::string error;
        capture = host::CreateHeadlessAudio(audioOptions, error);
        if (!capture)
            Tell(error);
        audio = capture;
    }
    return audio;
}

// Tells why the run ended when that was not a normal quit; the exit status.
int ReportRunEnd(int status, host::Window& window, host::HeadlessAudio* capture)
{
    if (host::OutOfMemory() && ExitReason().empty()) {
        host::TellOutOfMemory();
        status = kExitRunFailed;
    } else if (status != kExitNormal) {
        PrintFailure(ExitReason());
    } else if (window.EndedSuspended()) {
        Tell("the run ended suspended: its input script has nothing left that could resume it");
    }
    // What the command line asked for and the run did not make is a failure too, told after
    // whatever ended the run, whose status stands.
    std::vector<std::string> notMade = window.ScreenshotsNotMade();
    if (capture) {
        for (std::string& failure : capture->CapturesNotMade())
            notMade.push_back(std::move(failure));
    }
    for (const std::string& line : notMade)
        Tell(line);
    if (!notMade.empty() && status == kExitNormal)
        status = kExitOutputNotMade;
    return status;
}

}  // namespace

// Past main's own allocations a failed one ends in its handler: the run's phase is told.
int main(int argc, char** argv)
try {
    host::IgnoreFileSizeSignal();
    host::InstallStopSignals();
    // --version answers before the other options are looked at.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("corvello %s\n", CORVELLO_VERSION);
            return 0;
        }
    }
    Options options;
    int status = ParseOptions(argc, argv, options);
    if (status < 0)
        return 0;
    if (status != 0)
        return status;

    LogSetVerbose(options.verbose);
    LogSetTrace(options.trace);
    if (options.virtualClock) {
        // Tests start the virtual clock elsewhere, near the tick counter's wrap for one.
        uint32_t start = 0;
        if (const char* at = std::getenv("CORVELLO_VIRTUAL_CLOCK_START"))
            start = static_cast<uint32_t>(std::strtoul(at, nullptr, 0));
        host::UseVirtualClock(start);
    }

    if (!FoldersUsable(options) || !PluginsTrusted(options))
        return kExitStartupFailed;

    std::shared_ptr<host::InputScript> script;
    if (!options.inputFile.empty()) {
        script = std::make_shared<host::InputScript>();
        std::string error;
        if (!script->Load(options.inputFile, error)) {
            Tell(error);
            return kExitUsage;
        }
    }

    // The font library's start-up, before the program makes any thread: a run short of memory
    // later fails where the run says so, not inside the library at the first text drawn.
    if (const std::string failure = host::OpenSystemFont(); !failure.empty())
        Tell(failure + ": every text is drawn in the built-in test face");

    std::unique_ptr<host::Window> window;
    if (options.headless) {
        window = host::CreateHeadlessWindow(options.screen, script);
    } else {
        std::string error;
        window = host::CreateSdlWindow(options.screen, script, error);
        if (!window) {
            Tell(error);
            return kExitStartupFailed;
        }
    }
    std::shared_ptr<host::HeadlessAudio> capture;
    std::shared_ptr<host::WaveDevice> audio = OpenAudio(options, capture);
    if (!audio)
        return kExitStartupFailed;
    host::SetAudioDevice(audio);

    for (const auto& [frame, file] : options.screenshots)
        window->ScheduleScreenshot(frame, file);
    window->SetFrameLimit(options.frames);
    // A headless run that counts its frames is a test or a tool: it must end by itself, also when
    // a script holds a frame.
    if (std::string why; options.headless && options.frames != 0 && !host::WatchFrames(host::kFrameBoundMs, &why)) {
        Tell(why);
        return kExitStartupFailed;
    }
    host::SetMainWindow(window.get());

    ShellConfig config;
    config.packageDir = options.packageDir;
    config.dataDir = options.dataDir;
    config.title = WindowTitle(options.packageDir);
    // Headless runs are tests and tools, often many at once on one package: they share no
    // lock unless asked to with an instance key.
    const char* key = std::getenv("CORVELLO_INSTANCE_KEY");
    config.singleInstance = !options.headless || (key != nullptr && key[0] != '\0');
    window->SetResumableFromOutside(config.singleInstance);

    status = WinMain(config);
    runEnded = true;
    if (options.virtualClock)
        Log(kLogInfo, "waits for servers held the virtual clock for %d ms of real time", host::ClockHeldMs());
    status = ReportRunEnd(status, *window, capture.get());
    host::WatchFrames(0);
    host::SetMainWindow(nullptr);
    host::SetAudioDevice(nullptr);
    return status;
} catch (const std::bad_alloc&) {
    host::NoteOutOfMemory(runEnded ? "at the end of the run" : "at start-up");
    host::WatchFrames(0);
    host::SetMainWindow(nullptr);
    host::SetAudioDevice(nullptr);
    host::TellOutOfMemory();
    return kExitRunFailed;
}
