/*
 * Computes SHA-1 digests over data fed in pieces of any length, and builds HMAC-SHA1 on top.
 * Update and AddByte collect bytes in a 64-byte block, and each full block is mixed into the five
 * state words by Transform. Final pads the last block and writes the digest, after which Reset
 * must come before new data. HmacSha1 runs one Sha1 object through up to three such rounds.
 */
#include "core/sha1.h"

#include <cstring>

#include "core/string8.h"

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 1, 5 and 30.
inline uint32_t Rotl(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

}  // namespace

void Sha1::Reset()
{
    state_[0] = 0x67452301;
    state_[1] = 0xEFCDAB89;
    state_[2] = 0x98BADCFE;
    state_[3] = 0x10325476;
    state_[4] = 0xC3D2E1F0;
    bitCount_ = 0;
    blockUsed_ = 0;
    final_ = false;
}

void Sha1::AddByte(uint8_t byte)
{
    block_[blockUsed_++] = byte;
    bitCount_ += 8;
    if (blockUsed_ == 64) {
        Transform();
        blockUsed_ = 0;
    }
}

void Sha1::Update(const void* bytes, size_t offset, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes) + offset;
    while (count > 0) {
        // blockUsed_ is below 64 between calls, so there is room for at least one byte. 100 bytes
        // into an empty block go as 64, which triggers a Transform, and then 36.
        const size_t take = count < 64 - blockUsed_ ? count : 64 - blockUsed_;
        std::memcpy(block_ + blockUsed_, p, take);
        blockUsed_ += static_cast<uint32_t>(take);
        bitCount_ += uint64_t{take} * 8;
        p += take;
        count -= take;
        if (blockUsed_ == 64) {
            Transform();
            blockUsed_ = 0;
        }
    }
}

void Sha1::Transform()
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 |
               uint32_t{block_[4 * i + 2]} << 8 | block_[4 * i + 3];
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            // The 80-word schedule runs in a ring of 16: modulo 16, t + 13, t + 8 and t + 2 are t
            // - 3, t - 8 and t - 14. Word 16 comes from words 13, 8, 2 and 0 and overwrites word
            // 0, which is not needed again.
            wt = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            w[t & 15] = wt;
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::Final()
{
    // The length is saved before padding, because AddByte also raises bitCount_.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bitCount_ >> (56 - 8 * i));
    AddByte(0x80);
    // For "abc" this adds 52 zeros after the 0x80, and the 8 length bytes then complete the block
    // and run the last Transform. If more than 55 bytes were in use, the zeros first fill that
    // block and go on into another.
    while (blockUsed_ != 56)
        AddByte(0);
    for (uint8_t b : length)
        AddByte(b);
    // Big-endian output: byte 5 is bits 16 to 23 of state_[1].
    for (int i = 0; i < kDigestSize; ++i)
        digest_[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    final_ = true;
}

void HmacSha1(const void* key, size_t keyLength, const void* message, size_t messageLength,
              uint8_t digest[Sha1::kDigestSize])
{
    uint8_t block[64] = {};
    Sha1 sha;
    // A key over 64 bytes is replaced by its 20-byte digest; a shorter one is used as it is. The
    // zeros of block fill the rest.
    if (keyLength > 64) {
        sha.Update(key, keyLength);
        sha.Final();
        std::memcpy(block, sha.GetDigest(), Sha1::kDigestSize);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    sha.Reset();
    sha.Update(pad, 64);
    sha.Update(message, messageLength);
    sha.Final();
    uint8_t inner[Sha1::kDigestSize];
    std::memcpy(inner, sha.GetDigest(), sizeof(inner));
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5C;
    sha.Reset();
    sha.Update(pad, 64);
    sha.Update(inner, sizeof(inner));
    sha.Final();
    std::memcpy(digest, sha.GetDigest(), Sha1::kDigestSize);
}

CString8 HmacSha1Hex(const CString8& key, const CString8& message)
{
    CString8 keyText;
    CString8 messageText;
    CString8::MakeUtf8(key).DecodeUtf8(keyText);
    CString8::MakeUtf8(message).DecodeUtf8(messageText);
    uint8_t digest[Sha1::kDigestSize];
    HmacSha1(keyText.CStr(), std::strlen(keyText.CStr()), messageText.CStr(),
             std::strlen(messageText.CStr()), digest);
    static const char hex[] = "0123456789abcdef";
    char text[2 * Sha1::kDigestSize];
    for (int i = 0; i < Sha1::kDigestSize; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    CString8 out;
    // text has no terminating zero, so its length of 40 is passed along.
    out.AssignBytes(text, sizeof(text));
    return out;
}
