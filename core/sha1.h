#pragma once

// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104).

#include <cstddef>
#include <cstdint>

class CString8;

class Sha1 {
public:
    static constexpr int kDigestSize = 20;

    Sha1() { Reset(); }

    void Reset();
    // Hashes count bytes starting at bytes + offset.
    void Update(const void* bytes, size_t offset, size_t count);
    void Update(const void* bytes, size_t count) { Update(bytes, 0, count); }
    void AddByte(uint8_t byte);
    // Pads, appends the bit count and writes the digest; call Reset before hashing again.
    void Final();
    const uint8_t* GetDigest() const { return digest_; }
    bool IsFinal() const { return final_; }

private:
    void Transform();

    uint32_t state_[5] = {};
    uint64_t bitCount_ = 0;
    uint8_t digest_[kDigestSize] = {};
    bool final_ = false;
    uint8_t block_[64] = {};
    uint32_t blockUsed_ = 0;
};

// HMAC-SHA1 of message under key, into digest (20 bytes).
void HmacSha1(const void* key, size_t keyLength, const void* message, size_t messageLength,
              uint8_t digest[Sha1::kDigestSize]);

// HMAC-SHA1 of two engine texts as 40 lower-case hexadecimal digits. Each text is taken
// through UTF-8 and back (so the second code of a doubled table character becomes the first)
// and read up to its first zero byte.
CString8 HmacSha1Hex(const CString8& key, const CString8& message);
