// The host's side of the phone services: the outbox, recorded and opened links, and the machine
// id (the vCard books: phone_book_test.cpp; the vibration motor: platform/vibration_test.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "host/phone_device.h"
#include "host/phone_launch.h"
#include "host/phone_outbox.h"
#include "host/stop_signal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

TEST(SmsOutbox, AppendsOneEscapedLinePerMessage)
{
    testsupport::TempDir dir;
    host::SmsOutbox box(dir.Path());
    ASSERT_TRUE(box.Open());
    EXPECT_TRUE(box.Send(host::SmsAddressType::International, u"+44123456", u"Hello\nthere\t\\"));
    EXPECT_TRUE(box.Send(host::SmsAddressType::National, u"123456", u"\u20ac5"));
    box.Close();
    EXPECT_FALSE(box.Send(host::SmsAddressType::National, u"1", u"closed"));
    auto bytes = dir.Get(host::kOutboxFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "international\t+44123456\tHello\\nthere\\t\\\\\n"
              "national\t123456\t\xe2\x82\xac" "5\n");
}

TEST(SmsOutbox, FailuresAreReported)
{
    testsupport::TempDir dir;
    host::SmsOutbox missing(dir / "no-such-folder");
    EXPECT_FALSE(missing.Open());

    // A write that fails: the file may not grow (in a child, whose limit is its own).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        host::SmsOutbox full(dir.Path());
        const bool opened = setrlimit(RLIMIT_FSIZE, &none) == 0 && full.Open();
        _exit(opened && !full.Send(host::SmsAddressType::National, u"1", u"no room") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(dir.Get(host::kOutboxFileName).empty());
}

// A person's file is a regular file of the folder: a link (to a file outside, to none, to a
// device), a FIFO (read or not: opening or writing one would wait) and a folder in its place are
// refused, and nothing is written through them.
TEST(PersonFiles, OnlyARegularFileIsWritten)
{
    struct Case {
        const char* what;
        std::function<void(const testsupport::TempDir& dir, const std::string& path)> make;
        bool readFifo = false;
    };
    const auto linkTo = [](const char* target) {
        return [target](const testsupport::TempDir& dir, const std::string& path) {
            std::filesystem::create_symlink(target[0] == '/' ? std::string(target) : dir.File(target), path);
        };
    };
    const auto fifo = [](const testsupport::TempDir&, const std::string& path) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    };
    const Case cases[] = {
        {"a link to a file outside the folder", linkTo("outside.txt")},
        {"a link to no file, outside the folder", linkTo("nowhere.txt")},
        {"a link to /dev/null", linkTo("/dev/null")},
        {"a FIFO nobody reads", fifo},
        {"a FIFO that is read", fifo, true},
        {"a folder", [](const testsupport::TempDir&, const std::string& path) {
             std::filesystem::create_directory(path);
         }},
    };
    for (const Case& c : cases) {
        for (const bool outbox : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (outbox ? ", outbox" : ", links"));
            testsupport::TempDir dir;
            dir.Write("outside.txt", "");
            std::filesystem::create_directory(dir.File("data"));
            const std::string path = dir.File(std::string("data/") + (outbox ? host::kOutboxFileName : host::kOpenedLinksFileName));
            c.make(dir, path);
            int reader = -1;
            if (c.readFifo) {
                reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
            }
            if (outbox) {
                host::SmsOutbox box(dir.File("data"));
                EXPECT_FALSE(box.Open() && box.Send(host::SmsAddressType::National, u"1", u"hello"));
            } else {
                EXPECT_FALSE(host::RecordLink("http://example.com/", dir.File("data")));
            }
            EXPECT_TRUE(dir.Get("outside.txt").empty());
            EXPECT_FALSE(dir.Has("nowhere.txt"));
            if (reader >= 0) {
                char byte = 0;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the FIFO";
                ::close(reader);
            }
        }
    }
}

// Another program holding a person's file's lock (any user that can read the file can take it)
// costs a line a moment's wait, never the run: the line is dropped and counted, the wait ends at
// once at a stop, and once the lock is free lines are written again. The appends run on a
// thread of their own so that one that waits for good fails the test instead of holding it.
TEST(PersonFiles, ALockHeldElsewhereDropsTheLineAndWaitsNoLonger)
{
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "a stop was asked for" : "no stop");
        testsupport::TempDir dir;
        ASSERT_TRUE(host::RecordLink("http://example.com/first", dir.Path()));
        const int holder = ::open(dir.File(host::kOpenedLinksFileName).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        if (stopping)
            host::RaiseStopFlag(SIGTERM);
        auto appended = std::async(std::launch::async, [&dir] {
            std::vector<bool> results;
            for (int i = 0; i < 3; ++i)
                results.push_back(host::RecordLink("http://example.com/held", dir.Path()));
            return results;
        });
        const bool returned = appended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        ::flock(holder, LOCK_UN);
        ::close(holder);
        host::RaiseStopFlag(0);
        ASSERT_TRUE(returned) << "an append waits for the lock without end";
        EXPECT_EQ(appended.get(), (std::vector<bool>{false, false, false}));
        ASSERT_TRUE(host::RecordLink("http://example.com/last", dir.Path()));
        const auto bytes = dir.Get(host::kOpenedLinksFileName);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "http://example.com/first\nhttp://example.com/last\n");
    }
}

TEST(ExternalLinks, RecordedOnePerLine)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(host::RecordLink("http://example.com/a%20b", dir.Path()));
    EXPECT_TRUE(host::RecordLink("mailto:x?body=a\r\nb", dir.Path()));
    auto bytes = dir.Get(host::kOpenedLinksFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "http://example.com/a%20b\nmailto:x?body=a%0D%0Ab\n");
    EXPECT_FALSE(host::RecordLink("http://x", dir / "missing"));
}

// The first byte of a file for a person that a terminal would act on (a control byte other
// than line end and tab, DEL, a C1 control in UTF-8), or -1.
int FirstRawControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || c1)
            return static_cast<int>(i);
    }
    return -1;
}

// Both files hold package text for a person to read: a byte that would act on a terminal is
// written as the console shows it. The outbox's own escapes (\\ \t \r \n) keep its fields and
// lines apart; the links keep CR and LF as %0D and %0A.
TEST(PersonFiles, ControlBytesAreEscapedAsOnTheConsole)
{
    struct Case {
        const char* what;
        std::string link;
        std::string recorded;
        std::u16string text;
        std::string sent;
    };
    const Case cases[] = {
        {"ESC", "http://a/\x1b[2J", "http://a/\\x1b[2J", u"\x1b[2J", "\\x1b[2J"},
        {"BEL", "http://a/\x07", "http://a/\\x07", u"\x07", "\\x07"},
        {"backspace", "http://a/ok\b\b", "http://a/ok\\x08\\x08", u"ok\b\b", "ok\\x08\\x08"},
        {"CR", "http://a/b\rc", "http://a/b%0Dc", u"b\rc", "b\\rc"},
        {"LF", "http://a/b\nc", "http://a/b%0Ac", u"b\nc", "b\\nc"},
        {"a zero byte and DEL", std::string("http://a/\0\x7f", 11), "http://a/\\x00\\x7f", std::u16string(u"\0\x7f", 2),
         "\\x00\\x7f"},
        {"C1 controls", "http://a/\xc2\x9b" "2J\xc2\x85", "http://a/\\xc2\\x9b" "2J\\xc2\\x85", u"\u009b" "2J\u0085",
         "\\xc2\\x9b" "2J\\xc2\\x85"},
        // Text messages are UTF-16: a lone surrogate is the outbox's broken text, U+FFFD there.
        {"broken UTF-8, a lone surrogate", "http://a/caf\xe9\x80", "http://a/caf\\xe9\\x80", u"caf\xd800",
         "caf\xef\xbf\xbd"},
        {"valid UTF-8", "http://a/\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae", "http://a/\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae",
         u"\u00e9\u20ac\U0001f3ae", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae"},
        {"tab", "http://a/b\tc", "http://a/b\tc", u"b\tc", "b\\tc"},
        {"a backslash before an escape", "http://a/\\x1b\x1b", "http://a/\\\\x1b\\x1b", u"\\x1b\x1b", "\\\\x1b\\x1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_TRUE(host::RecordLink(c.link, dir.Path()));
        const auto links = dir.Get(host::kOpenedLinksFileName);
        const std::string recorded(links.begin(), links.end());
        EXPECT_EQ(recorded, c.recorded + "\n");
        EXPECT_EQ(FirstRawControl(recorded), -1);

        host::SmsOutbox box(dir.Path());
        ASSERT_TRUE(box.Open());
        ASSERT_TRUE(box.Send(host::SmsAddressType::National, c.text, c.text));
        box.Close();
        const auto outbox = dir.Get(host::kOutboxFileName);
        const std::string sent(outbox.begin(), outbox.end());
        EXPECT_EQ(sent, "national\t" + c.sent + "\t" + c.sent + "\n");
        EXPECT_EQ(FirstRawControl(sent), -1);
    }
}

// Every control a package can put in a link or a message, each between two letters: the
// 7-bit controls and DEL as single bytes (UTF-16 units in a message), and the C1 controls
// U+0080 to U+009F, in UTF-8 in a link. Only line end and tab keep a meaning of their own in the
// files; every other one is written as the console writes it.
TEST(PersonFiles, EveryControlIsEscaped)
{
    const auto hex = [](unsigned value) {
        static const char kHex[] = "0123456789abcdef";
        return std::string{'\\', 'x', kHex[(value >> 4) & 0xf], kHex[value & 0xf]};
    };
    std::vector<std::string> links;
    std::string recorded;
    std::u16string texts;
    std::string sent;
    for (unsigned c = 0; c < 0xa0; ++c) {
        if (c >= 0x20 && c < 0x7f)
            continue;
        std::string inLink;
        std::string linkShows;
        std::string textShows;
        if (c >= 0x80) {
            inLink = {'\xc2', static_cast<char>(c)};
            linkShows = hex(0xc2) + hex(c);
            textShows = linkShows;
        } else {
            inLink = std::string(1, static_cast<char>(c));
            linkShows = c == '\r' ? "%0D" : c == '\n' ? "%0A" : c == '\t' ? "\t" : hex(c);
            textShows = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : hex(c);
        }
        links.push_back("http://a/a" + inLink + "b");
        recorded += "http://a/a" + linkShows + "b\n";
        texts += u'a';
        texts += static_cast<char16_t>(c);
        texts += u'b';
        sent += "a" + textShows + "b";
    }
    testsupport::TempDir dir;
    for (const std::string& link : links)
        ASSERT_TRUE(host::RecordLink(link, dir.Path()));
    const auto linkBytes = dir.Get(host::kOpenedLinksFileName);
    const std::string linkFile(linkBytes.begin(), linkBytes.end());
    EXPECT_EQ(linkFile, recorded);
    EXPECT_EQ(FirstRawControl(linkFile), -1);

    host::SmsOutbox box(dir.Path());
    ASSERT_TRUE(box.Open());
    ASSERT_TRUE(box.Send(host::SmsAddressType::International, u"+1\x1b", texts));
    box.Close();
    const auto outbox = dir.Get(host::kOutboxFileName);
    const std::string outboxFile(outbox.begin(), outbox.end());
    EXPECT_EQ(outboxFile, "international\t+1\\x1b\t" + sent + "\n");
    EXPECT_EQ(FirstRawControl(outboxFile), -1);
}

// A program that stands in for the desktop's link opener: it appends its link to a file.
std::string CountingOpener(const testsupport::TempDir& dir)
{
    const std::string path = dir.Write("opener.sh", "#!/bin/sh\necho \"$1\" >> '" + dir.File("opened") + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

size_t LineCount(const testsupport::TempDir& dir, const std::string& name)
{
    const auto bytes = dir.Get(name);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// A loop of links starts one opener a frame; the rest are dropped and counted once at the
// frame's end, and the openers are reaped without a thread.
TEST(LinkLauncher, OneOpenerAFrame)
{
    testsupport::TempDir dir;
    std::vector<uint32_t> told;
    host::SetDroppedLinksListener([&told](uint32_t dropped, host::LinkKind) { told.push_back(dropped); });
    host::LinkLauncher launcher(CountingOpener(dir));
    int leaving = 0;
    std::map<host::LinkLauncher::Result, int> results;
    for (int i = 0; i < 500; ++i)
        ++results[launcher.Open("http://example.com/" + std::to_string(i), [&leaving] { ++leaving; })];
    EXPECT_EQ(results[host::LinkLauncher::Result::Started], 1);
    EXPECT_EQ(results[host::LinkLauncher::Result::Dropped], 499);
    EXPECT_EQ(leaving, 1) << "a dropped link takes nobody away";
    EXPECT_EQ(launcher.FrameEnds(), 499u);
    EXPECT_EQ(launcher.FrameEnds(), 0u) << "a frame without drops is not told";
    EXPECT_EQ(told, std::vector<uint32_t>{499});

    EXPECT_EQ(launcher.Open("http://example.com/next"), host::LinkLauncher::Result::Started);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        launcher.FrameEnds();
        return launcher.Running() == 0;
    })) << "both openers reaped";
    EXPECT_EQ(LineCount(dir, "opened"), 2u);
    EXPECT_EQ(dir.Get("opened").front(), 'h');

    // A start that fails takes the frame's turn as well.
    host::LinkLauncher missing(dir.File("no-such-opener"));
    EXPECT_EQ(missing.Open("http://example.com/"), host::LinkLauncher::Result::Failed);
    EXPECT_EQ(missing.Open("http://example.com/"), host::LinkLauncher::Result::Dropped);
    EXPECT_EQ(missing.Running(), 0u);
    host::SetDroppedLinksListener({});
}

// A mail link does not suspend the game, so the frame's turn alone would start a mail program a
// frame: after one, the next waits until the user left the game and came back. The dropped ones
// are told at the first frame's end that dropped any and, the rest, when the user is back or the
// run ends; a web link still opens meanwhile.
TEST(LinkLauncher, AMailLinkWaitsForTheUserToComeBack)
{
    testsupport::TempDir dir;
    std::vector<std::pair<uint32_t, host::LinkKind>> told;
    host::SetDroppedLinksListener([&told](uint32_t dropped, host::LinkKind kind) { told.emplace_back(dropped, kind); });
    host::LinkLauncher launcher(CountingOpener(dir));
    using Result = host::LinkLauncher::Result;
    const auto mail = [&launcher] { return launcher.Open("mailto:a@b", {}, host::LinkKind::Mail); };
    EXPECT_EQ(mail(), Result::Started);
    EXPECT_EQ(mail(), Result::Dropped);
    launcher.FrameEnds();
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(mail(), Result::Dropped);
        launcher.FrameEnds();
    }
    EXPECT_EQ(launcher.Open("http://example.com/"), Result::Started) << "a web link has its own turn";
    launcher.FrameEnds();
    using Told = std::vector<std::pair<uint32_t, host::LinkKind>>;
    EXPECT_EQ(told, (Told{{1, host::LinkKind::Mail}}));
    launcher.Returned();
    EXPECT_EQ(told, (Told{{1, host::LinkKind::Mail}, {10, host::LinkKind::Mail}}));
    EXPECT_EQ(mail(), Result::Started);
    launcher.Returned();
    EXPECT_EQ(told.size(), 2u) << "nothing dropped, nothing told";
    launcher.FrameEnds();
    EXPECT_EQ(mail(), Result::Started);
    launcher.FrameEnds();
    EXPECT_EQ(mail(), Result::Dropped);
    launcher.FrameEnds();
    EXPECT_EQ(mail(), Result::Dropped);
    launcher.FrameEnds();
    launcher.RunEnds();
    EXPECT_EQ(told, (Told{{1, host::LinkKind::Mail}, {10, host::LinkKind::Mail}, {1, host::LinkKind::Mail},
                          {1, host::LinkKind::Mail}}))
        << "the rest told as the run ends";
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        launcher.FrameEnds();
        return LineCount(dir, "opened") == 4;
    }));
    host::SetDroppedLinksListener({});
}

// An opener belongs to the desktop: it runs in a session of its own, away from this program's
// terminal and its Ctrl+C, with no signal blocked or ignored that this program blocks or ignores.
// The masks are read by the opener's own process (grep in its place, through exec): a shell
// blocks every signal for a moment around each fork, so a child reading the shell's would see
// that moment. The file is whole once the opener has ended.
TEST(LinkLauncher, AnOpenerIsNoChildToKeep)
{
    testsupport::TempDir dir;
    const std::string opener = dir.Write(
        "opener.sh", "#!/bin/sh\nread -r pid name state ppid group session rest < /proc/$$/stat\n"
                     "echo \"$pid $session\" > '" + dir.File("session") + "'\n"
                     "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + dir.File("signals") + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction pipeBefore = {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipeBefore), 0);
    {
        host::LinkLauncher launcher(opener);
        EXPECT_EQ(launcher.Open("http://example.com/"), host::LinkLauncher::Result::Started);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            launcher.FrameEnds();
            return dir.Has("signals") && launcher.Running() == 0;
        }));
    }
    sigaction(SIGPIPE, &pipeBefore, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const auto session = dir.Get("session");
    std::istringstream ids(std::string(session.begin(), session.end()));
    long pid = 0;
    long leader = -1;
    ids >> pid >> leader;
    EXPECT_EQ(pid, leader) << "the opener leads a session of its own";
    // The standard signals, 1 to 31 (the C library keeps two real-time ones of its own).
    const auto signals = dir.Get("signals");
    std::istringstream masks(std::string(signals.begin(), signals.end()));
    for (std::string name, mask; masks >> name >> mask;)
        EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffu, 0u) << name;
}

TEST(MachineId, TrimmedOrEmpty)
{
    testsupport::TempDir dir;
    dir.Put("id", std::string("  0123abcd\n"));
    EXPECT_EQ(host::ReadMachineId((dir / "id").c_str()), "0123abcd");
    EXPECT_EQ(host::ReadMachineId((dir / "none").c_str()), "");
}

}  // namespace
