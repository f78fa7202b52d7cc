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

// What a link takes the user to: a web page (the game is suspended for it) or a new mail in the
// mail program (the game goes on behind it).
enum class LinkKind { Web, Mail };

// Starts the link opener program for links, at most one a frame: a package that opens links in
// a loop would otherwise start a program (a browser tab) for each, where the phone left the game
// at the first. Opening a web page suspends the run, and a suspended run ends no frame, so the one
// opener also covers the calls until the run resumes. A mail link does not suspend the run, so
// after one the next waits until the user has left the game and come back (Returned). The others
// are dropped and counted. The opener runs through posix_spawnp (never a shell) in a session of
// its own, with every signal as a new program has it: it belongs to the desktop, not to this
// program or its terminal, and outlives it. It is reaped without a thread of its own: each Open
// and each frame's end collect, without waiting, the openers that have exited.
class LinkLauncher {
public:
    enum class Result { Started, Dropped, Failed };

    explicit LinkLauncher(std::string program);
    // Openers still running are left to run; they are not waited for.
    ~LinkLauncher();
    LinkLauncher(const LinkLauncher&) = delete;
    LinkLauncher& operator=(const LinkLauncher&) = delete;

    // Starts the opener for link, calling beforeStart first (the user is taken away); a link
    // after the frame's first, or a mail link while an earlier one's user has not come back, is
    // dropped, without calling it.
    Result Open(const std::string& link, const std::function<void()>& beforeStart = {},
                LinkKind kind = LinkKind::Web);
    // The frame ended: the next Open may start an opener again. Answers how many web links were
    // dropped since the last frame's end, and tells the dropped-links listener when there were;
    // the mail links dropped are told at the first frame's end that dropped any, and then the
    // rest when the user comes back or the run ends.
    uint32_t FrameEnds();
    // The user left the game and came back to it: a mail link may open again.
    void Returned();
    // The run ends: the mail links dropped and not told yet are told.
    void RunEnds();
    // Openers started and not reaped yet (they have not exited, or no Open or frame's end has
    // looked since).
    size_t Running() const { return running_.size(); }

private:
    void Reap();

    std::string program_;
    bool startedThisFrame_ = false;
    uint32_t dropped_ = 0;
    bool mailOut_ = false;        // a mail link opened, and the user has not come back since
    bool mailDropsTold_ = false;  // the mail links dropped while it is out were told once
    uint32_t mailDropped_ = 0;    // mail links dropped and not told yet
    std::vector<pid_t> running_;
};

// Opens the link the way the main window's back-end does (Window::OpenLink): a display hands it
// to the desktop after calling beforeLeaving; headless, or with no main window, it is recorded.
bool OpenLink(const std::string& link, const std::string& dataDir,
              const std::function<void()>& beforeLeaving = {}, LinkKind kind = LinkKind::Web);

// Told of the links that were dropped (LinkLauncher::FrameEnds, LinkLauncher::Returned), with
// how many and of which kind, on the UI thread; the platform logs it. An empty function removes it.
void SetDroppedLinksListener(std::function<void(uint32_t dropped, LinkKind kind)> listener);

}  // namespace host
