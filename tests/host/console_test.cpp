// What the console shows of a text: control bytes and broken UTF-8 as \xNN, the rest as it is.
#include <gtest/gtest.h>

#include <string>

#include "host/console.h"

namespace {

TEST(ConsoleSafeText, EscapesWhatCouldActOnATerminal)
{
    // The texts are std::string because one holds a zero byte; that case passes its length of 4,
    // since a conversion from the bare literal would stop at the zero.
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // A hex escape takes in every hex digit after it, so literals are split where a digit or the
    // letter a follows. A rejected sequence is escaped byte by byte and reading goes on after it:
    // in the one cut by a control, e2 and 1b are escaped and "[m" stays plain.
    const Case cases[] = {
        {"plain text", "frame 3 at 120 ms: ok", "frame 3 at 120 ms: ok"},
        {"line ends and tabs stay", "one\n\ttwo\n", "one\n\ttwo\n"},
        {"escape sequences", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"carriage return and backspace", "error\rall good\b\b", "error\\x0dall good\\x08\\x08"},
        {"a zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"valid UTF-8 of every length", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
        {"C1 controls written in UTF-8", "\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b" "2J\\xc2\\x85"},
        {"a lone Latin-1 byte", "caf\xe9!", "caf\\xe9!"},
        {"a stray continuation byte", "\x80" "a", "\\x80" "a"},
        {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
        {"a sequence cut by a control", "\xe2\x1b[m", "\\xe2\\x1b[m"},
        {"overlong forms", "\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80 \xf5\x80", "\\xf4\\x90\\x80\\x80 \\xf5\\x80"},
    };
    for (const auto& [what, text, shown] : cases)
        EXPECT_EQ(host::ConsoleSafeText(text), shown) << what;
}

}  // namespace
