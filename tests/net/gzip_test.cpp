/*
 * Checks gzip unpacking against streams packed here with zlib. Gzip makes a valid stream, and the
 * cases then shorten the input or the room to show that GunzipBuffer succeeds just when the stream
 * reaches its end. A second test reads the stored length field alone, without unpacking.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "net/gzip.h"

namespace {

std::vector<uint8_t> Gzip(const std::string& text)
{
    z_stream z{};
    // 31 is zlib's largest window, 15, plus 16, which asks for a gzip header and trailer in place
    // of the zlib ones.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The 64 spare bytes cover header and trailer, so one deflate call can finish.
    std::vector<uint8_t> out(text.size() + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Gzip, OnlyAStreamThatEndsCounts)
{
    const std::string text(300, 'x');
    const std::vector<uint8_t> gz = Gzip(text);
    const struct {
        int32_t srcLength;
        int32_t room;
        bool ok;
        const char* what;
    } cases[] = {
        {static_cast<int32_t>(gz.size()), 400, true, "whole"},
        {static_cast<int32_t>(gz.size()), 300, true, "exact room"},
        {static_cast<int32_t>(gz.size()), 299, false, "output cut by the room"},
        {static_cast<int32_t>(gz.size()) - 4, 400, false, "no length trailer"},
        {10, 400, false, "truncated"},
        {0, 400, false, "empty"},
        {static_cast<int32_t>(gz.size()), -1, false, "negative room"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(400, 0);
        int32_t n = c.room;
        EXPECT_EQ(GunzipBuffer(out.data(), &n, gz.data(), c.srcLength), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(n, 300) << c.what;
            EXPECT_EQ(std::string(out.begin(), out.begin() + 300), text);
        } else {
            // On failure the caller's length stays as passed in.
            EXPECT_EQ(n, c.room) << c.what;
        }
    }
}

TEST(Gzip, ISizeIsTheLastFourBytes)
{
    const std::vector<uint8_t> gz = Gzip("abc");
    EXPECT_EQ(GetGzipISize(gz.data(), static_cast<int32_t>(gz.size())), 3u);
    const uint8_t tail[] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(GetGzipISize(tail, 5), 0xFFFFFFFFu);
    // Fewer than four bytes hold no length field, so the answer is 0.
    EXPECT_EQ(GetGzipISize(tail, 3), 0u);
}

}  // namespace
