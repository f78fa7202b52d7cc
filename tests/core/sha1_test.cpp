/*
 * Checks SHA-1 digests and the hex HMAC built on them against published vectors. A hash object
 * takes its message through any mix of byte, block and offset calls, is closed with Final, and
 * only then has its digest read. Digests are compared as lowercase hex, which keeps the expected
 * values readable. The HMAC function takes and returns strings, so its tests also cover what
 * string conversion does to the key and the data.
 */
#include "core/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string8.h"

namespace {

// Reads exactly kDigestSize bytes, so the pointer must cover a whole digest. The high half of a
// byte comes first: 0xA9 gives "a9".
std::string Hex(const uint8_t* digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < Sha1::kDigestSize; ++i) {
        s.push_back(hex[digest[i] >> 4]);
        s.push_back(hex[digest[i] & 15]);
    }
    return s;
}

TEST(Sha1, FipsVectors)
{
    struct Case {
        std::string message;
        // The message is fed this many times without a reset in between, so {"a", 1000000} hashes
        // a million bytes in one-byte updates.
        int repeat;
        const char* digest;
    };
    // Padding adds one marker byte and an 8-byte length. 55 + 1 + 8 = 64 fills one block exactly,
    // 56 bytes need a second block, and 64 bytes fill a block before padding begins.
    const Case cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // 55, 56 and 64 bytes: the padding edges.
        {std::string(55, 'a'), 1, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), 1, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), 1, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case& c : cases) {
        Sha1 sha;
        sha.Reset();
        for (int i = 0; i < c.repeat; ++i)
            sha.Update(c.message.data(), c.message.size());
        sha.Final();
        EXPECT_TRUE(sha.IsFinal());
        EXPECT_EQ(Hex(sha.GetDigest()), c.digest) << c.message.substr(0, 10);
    }
}

// The same 1000 bytes must give one digest however they are cut. The step of 7 wraps in a byte and
// runs through all 256 values. The pieces of 3, 100 and 897 bytes start in the middle of a block:
// the second must complete the 61 bytes left open by the first and keep 39 for the third.
TEST(Sha1, ByteAndBlockFeedingAgree)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 7));
    Sha1 bytewise;
    for (char c : data)
        bytewise.AddByte(static_cast<uint8_t>(c));
    bytewise.Final();
    Sha1 chunked;
    // This overload takes an offset and a length, not a start and an end: 3 + 100 gives the next
    // offset, 103.
    chunked.Update(data.data(), 0, 3);
    chunked.Update(data.data(), 3, 100);
    chunked.Update(data.data(), 103, data.size() - 103);
    chunked.Final();
    EXPECT_EQ(Hex(bytewise.GetDigest()), Hex(chunked.GetDigest()));
}

// Keys of 80 bytes exceed the 64-byte block and are hashed first; the shorter ones are padded.
// Keys and data pass through zero-terminated strings, so a vector with a zero byte could not be
// written this way. The truncation case still expects the full 20-byte digest.
TEST(HmacSha1Hex, Rfc2202Vectors)
{
    struct Case {
        std::string key;
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
         "\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        const CString8 hex = HmacSha1Hex(CString8(c.key.c_str()), CString8(c.data.c_str()));
        EXPECT_EQ(std::string(hex.CStr()), c.digest) << c.data;
    }
}

// Key and data are converted to UTF-8 and back before hashing, and some codes share one character,
// so they cannot be told apart afterwards: 0xC5 hashes like 0xC4 just as 0xBD does like 0xA4.
TEST(HmacSha1Hex, EmptyInputsAndDoubledCodes)
{
    const CString8 empty = HmacSha1Hex(CString8(""), CString8());
    EXPECT_EQ(std::string(empty.CStr()), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
    EXPECT_EQ(empty.GetLength(), 40);
    // Code 0xBD goes through UTF-8 as U+00A4 and comes back as 0xA4.
    EXPECT_EQ(std::string(HmacSha1Hex(CString8("k\xbd"), CString8("m\xc5")).CStr()),
              std::string(HmacSha1Hex(CString8("k\xa4"), CString8("m\xc4")).CStr()));
}

}  // namespace
