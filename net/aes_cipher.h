#pragma once

// AesCipher: AES-128 (FIPS-197) over whole message bodies, block by block (ECB) with zero
// padding, as the package servers expect when a script switches the encrypted mode on.
//
// This is a compatibility format, not protection: ECB shows repeated blocks, the bodies travel
// over plain http and the key is a text shared with the server. The tables make the timing
// depend on the data, which is accepted for the same reason. Never log the key or a body.
//
// One cipher object serves one buffer operation.

#include <cstdint>

class AesCipher {
public:
    static constexpr int32_t kBlockSize = 16;

    // Key = the first 16 bytes of the zero-terminated text, zero bytes after its end (null:
    // all zero); then expands it.
    void SetKey(const char* keyText);
    // The raw 16 key bytes, zero bytes included.
    void SetKeyBytes(const uint8_t key[16]);
    void ExpandKey();

    void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
    void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

    // 1, or 0 (and nothing written) unless outputLength == PaddedLength(n). Input positions at
    // or beyond n count as zero bytes. input and output may be the same buffer.
    int32_t Encrypt(const uint8_t* input, const char* keyText, uint8_t* output, int32_t n,
                    int32_t outputLength);
    // 1, or 0 (nothing written) unless n is a multiple of 16. The padding stays in the output.
    int32_t Decrypt(const uint8_t* input, const char* keyText, uint8_t* output, int32_t n);

    // n rounded up to a multiple of 16 (0 stays 0); -1 for a negative n or one whose padded
    // length does not fit.
    static int32_t PaddedLength(int32_t n);

private:
    static constexpr int kRounds = 10;
    static constexpr int kKeyWords = 4;

    uint8_t roundKeys_[(kRounds + 1) * 16] = {};
    uint8_t key_[16] = {};
};
