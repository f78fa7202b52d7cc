/*
 * Checks a 128-bit AES cipher against the standard's published vectors and against Nettle, then
 * its padding, refusals and key handling. Encrypt and Decrypt take a key as C text and work on
 * whole buffers, returning 1 on success and 0 on refusal. SetKeyBytes with the block calls takes
 * sixteen raw bytes instead, which lets the tests use keys containing zeros and gives a reference
 * for the text path.
 */
#include "net/aes_cipher.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Reads two digits at a time and stops at the terminator; an odd last digit is dropped.
std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

TEST(AesCipher, Fips197Vectors)
{
    // Appendix B through the key text: no zero byte among the key bytes.
    const std::vector<uint8_t> keyB = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string keyText(keyB.begin(), keyB.end());
    const std::vector<uint8_t> plainB = Hex("3243f6a8885a308d313198a2e0370734");
    std::vector<uint8_t> out(16);
    AesCipher cipher;
    ASSERT_EQ(cipher.Encrypt(plainB.data(), keyText.c_str(), out.data(), 16, 16), 1);
    EXPECT_EQ(out, Hex("3925841d02dc09fbdc118597196a0b32"));
    std::vector<uint8_t> back(16);
    // A new cipher object decrypts, so the result cannot depend on a key schedule left by the
    // encryption.
    ASSERT_EQ(AesCipher().Decrypt(out.data(), keyText.c_str(), back.data(), 16), 1);
    EXPECT_EQ(back, plainB);

    // Appendix C.1 at block level: its key starts with a zero byte.
    AesCipher block;
    // Key text would end at that zero, so the raw bytes go in directly. The one key set here
    // serves both the encryption and the decryption below.
    block.SetKeyBytes(Hex("000102030405060708090a0b0c0d0e0f").data());
    block.EncryptBlock(Hex("00112233445566778899aabbccddeeff").data(), out.data());
    EXPECT_EQ(out, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    block.DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, Hex("00112233445566778899aabbccddeeff"));
}

TEST(AesCipher, MatchesNettleBlockByBlock)
{
    // The fixed seed makes each run repeat the same twenty keys and texts.
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; trial++) {
        uint8_t key[16];
        for (uint8_t& b : key)
            b = static_cast<uint8_t>(1 + random() % 255);  // a key text has no zero byte
        const std::string keyText(key, key + 16);
        // One to eight whole blocks, 16 to 128 bytes, so no padding enters the comparison.
        std::vector<uint8_t> plain(16 * (1 + random() % 8));
        for (uint8_t& b : plain)
            b = static_cast<uint8_t>(random());
        const int32_t n = static_cast<int32_t>(plain.size());

        std::vector<uint8_t> ours(plain.size()), theirs(plain.size());
        ASSERT_EQ(AesCipher().Encrypt(plain.data(), keyText.c_str(), ours.data(), n, n), 1);
        aes128_ctx ctx;
        aes128_set_encrypt_key(&ctx, key);
        // Nettle's call encrypts each block independently, so equal output over several blocks
        // shows that ours does not chain them.
        aes128_encrypt(&ctx, plain.size(), theirs.data(), plain.data());
        ASSERT_EQ(ours, theirs);

        ASSERT_EQ(AesCipher().Decrypt(theirs.data(), keyText.c_str(), ours.data(), n), 1);
        // Nettle needs a separate schedule for decryption; this overwrites the encryption one in
        // the same context.
        aes128_set_decrypt_key(&ctx, key);
        std::vector<uint8_t> nettlePlain(plain.size());
        aes128_decrypt(&ctx, plain.size(), nettlePlain.data(), theirs.data());
        EXPECT_EQ(ours, plain);
        EXPECT_EQ(nettlePlain, plain);
    }
}

TEST(AesCipher, LengthsAndPadding)
{
    const char* key = "sixteen byte key";
    // Lengths round up to the next multiple of 16, and an exact multiple gains no extra block: 16
    // stays 16, 17 becomes 32. INT32_MAX would round to 2147483648, which does not fit, so it
    // gives -1 as a negative length does.
    struct Case {
        int32_t n;
        int32_t padded;
    } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {20, 32}, {-1, -1}, {INT32_MAX, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(AesCipher::PaddedLength(c.n), c.padded) << c.n;
        if (c.n < 0 || c.n > 64)
            continue;
        // The extra byte is nonzero and lies just past n. For n = 1 the buffer holds 1, 2, and
        // reading too far would put the 2 where a zero is expected.
        std::vector<uint8_t> plain(size_t(c.n) + 1);
        for (size_t i = 0; i < plain.size(); i++)
            plain[i] = static_cast<uint8_t>(i + 1);
        std::vector<uint8_t> sealed(size_t(c.padded));
        ASSERT_EQ(AesCipher().Encrypt(plain.data(), key, sealed.data(), c.n, c.padded), 1);
        std::vector<uint8_t> opened(sealed.size());
        ASSERT_EQ(AesCipher().Decrypt(sealed.data(), key, opened.data(), c.padded), 1);
        // The bytes past n went in as zeros and stay in the output.
        std::vector<uint8_t> expected(plain.begin(), plain.begin() + c.n);
        expected.resize(size_t(c.padded), 0);
        EXPECT_EQ(opened, expected) << c.n;
    }
}

TEST(AesCipher, RefusalsWriteNothing)
{
    std::vector<uint8_t> in(48, 0x11);
    struct Case {
        // The output length must equal the padded length exactly: 20 needs 32, so both 20 and 48
        // are refused, and 16 does not accept a spare block.
        int32_t n, outputLength;
    } cases[] = {{20, 20}, {20, 48}, {16, 32}, {0, 16}, {17, 16}};
    for (const Case& c : cases) {
        // The 0xAB fill shows up any byte written before the refusal.
        std::vector<uint8_t> out(48, 0xAB);
        EXPECT_EQ(AesCipher().Encrypt(in.data(), "key", out.data(), c.n, c.outputLength), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(48, 0xAB));
    }
    // The first three are not multiples of 16; -16 is one, but negative.
    for (int32_t n : {33, 1, 15, -16}) {
        std::vector<uint8_t> out(48, 0xAB);
        EXPECT_EQ(AesCipher().Decrypt(in.data(), "key", out.data(), n), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(48, 0xAB));
    }
}

TEST(AesCipher, KeyTextGivesSixteenBytes)
{
    const std::string hundred(100, 'k');
    // Short text is filled up with zeros, text past sixteen bytes is cut, and an embedded zero
    // ends it: "ab", zero, "cd" counts as "ab" alone because it is passed through c_str.
    struct Case {
        std::string text;
        std::string bytes;  // the 16 key bytes
    } cases[] = {
        {"", std::string(16, '\0')},
        {"abcde", "abcde" + std::string(11, '\0')},
        {"0123456789abcdef", "0123456789abcdef"},
        {hundred, std::string(16, 'k')},
        {std::string("ab\0cd", 5), "ab" + std::string(14, '\0')},
    };
    const std::vector<uint8_t> plain = Hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        std::vector<uint8_t> ours(16), expected(16);
        AesCipher().Encrypt(plain.data(), c.text.c_str(), ours.data(), 16, 16);
        AesCipher block;
        block.SetKeyBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()));
        block.EncryptBlock(plain.data(), expected.data());
        EXPECT_EQ(ours, expected) << c.text.size();
    }
}

}  // namespace
