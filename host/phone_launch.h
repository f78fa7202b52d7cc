// Handing a web page or a mail link to the desktop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// Where headless runs record the links they would have opened, one per line. CR and LF in a
// link are written as %0D and %0A, so that a line is always one link, a backslash as \\, and the
// line is made console-safe (host/console.h: other control bytes and broken UTF-8 as \xNN), so
// that a single backslash always begins an escape: a person reads the file. It is held to its
// cap (host/person_file.h).
inline constexpr const char* kOpenedLinksFileName = "opened_links.txt";

// Appends the link to kOpenedLinksFileName in dataDir; false when it could not be written.
bool RecordLink(const std::string& link, const std::string& dataDir);

// Whether the desktop has a display to open links on (DISPLAY or WAYLAND_DISPLAY is set).
bool HasDesktop();

// The program that opens links: xdg-open, or the one CORVELLO_LINK_OPENER names.
std::string LinkOpenerProgram();

// Starts the link opener program for links, at most one a frame: a package that opens links in
// a loop would otherwise start a program (a browser tab) for each, where the phone left the game
// at the first. Opening suspends the run, and a suspended run ends no frame, so the one opener
// also covers the calls until the run resumes. The others are dropped and counted. The opener
// runs through posix_spawnp (never a shell) and is reaped without a thread of its own: each
// Open and each frame's end collect, without waiting, the openers that have exited.
class LinkLauncher {
public:
    enum class Result { Started, Dropped, Failed };

    explicit LinkLauncher(std::string program);
    // Openers still running are left to run; they are not waited for.
    ~LinkLauncher();
    LinkLauncher(const LinkLauncher&) = delete;
    LinkLauncher& operator=(const LinkLauncher&) = delete;

    // Starts the opener for link, calling beforeStart first (the user is taken away); a link
    // after the frame's first is dropped, without calling it.
    Result Open(const std::string& link, const std::function<void()>& beforeStart = {});
    // The frame ended: the next Open may start an opener again. Answers how many links were
    // dropped since the last frame's end, and tells the dropped-links listener when there were.
    uint32_t FrameEnds();
    // Openers started and not reaped yet (they have not exited, or no Open or frame's end has
    // looked since).
    size_t Running() const { return running_.size(); }

private:
    void Reap();

    std::string program_;
    bool startedThisFrame_ = false;
    uint32_t dropped_ = 0;
    std::vector<pid_t> running_;
};

// Opens the link the way the main window's back-end does (Window::OpenLink): a display hands it
// to the desktop after calling beforeLeaving; headless, or with no main window, it is recorded.
bool OpenLink(const std::string& link, const std::string& dataDir,
              const std::function<void()>& beforeLeaving = {});

// Told at the end of each frame in which links were dropped (LinkLauncher::FrameEnds), with how
// many, on the UI thread; the platform logs it. An empty function removes it.
void SetDroppedLinksListener(std::function<void(uint32_t dropped)> listener);

}  // namespace host
