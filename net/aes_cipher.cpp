/*
 * Implements AES-128 with lookup tables that the compiler computes from the field arithmetic
 * instead of listing them by hand. A key is copied into key_ and expanded into eleven round keys,
 * which the block functions then only read. Encrypt and Decrypt check the lengths, set the key
 * from its text and run the buffer through the block functions 16 bytes at a time. A caller using
 * the block functions directly must set a key first.
 */
#include "net/aes_cipher.h"

#include <array>
#include <cstring>

namespace {

using Table = std::array<uint8_t, 256>;

constexpr uint8_t XTime(uint8_t b)
{
    // Doubles b in the field: when the top bit is shifted out, 0x1b folds it back in. 0x57 gives
    // 0xae, and 0x80 gives 0x1b.
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0));
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Mul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        // Adds a for each set bit of b, doubling a between bits. Mul(0x57, 3) is 0x57 ^ 0xae =
        // 0xf9.
        if (b & 1)
            product ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return product;
}

// The S-box: the multiplicative inverse (0 for 0) followed by the affine transform. The
// inverses come from powers of the generator 3.
constexpr Table MakeSBox()
{
    Table power{}, log{};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
        power[size_t(i)] = x;
        log[x] = uint8_t(i);
        // x ^ XTime(x) is 3 times x. The 255 steps visit each nonzero byte once, so log is filled
        // for every value but 0.
        x = static_cast<uint8_t>(x ^ XTime(x));
    }
    Table box{};
    for (int a = 0; a < 256; a++) {
        // The inverse of 3^k is 3^(255 - k). For a = 1 the log is 0, and the outer remainder turns
        // index 255 back into 0.
        const uint8_t inverse = a == 0 ? 0 : power[size_t((255 - log[size_t(a)]) % 255)];
        uint8_t s = inverse;
        // XORs in the inverse rotated left by 1 to 4 bits. For 0x53 the inverse is 0xca and the
        // finished entry 0xed.
        for (int shift = 1; shift <= 4; shift++)
            s ^= static_cast<uint8_t>((inverse << shift) | (inverse >> (8 - shift)));
        box[size_t(a)] = static_cast<uint8_t>(s ^ 0x63);
    }
    return box;
}

constexpr Table MakeInverse(const Table& box)
{
    Table inverse{};
    // Works because the S-box is a permutation: each slot is written exactly once.
    for (int x = 0; x < 256; x++)
        inverse[box[size_t(x)]] = uint8_t(x);
    return inverse;
}

constexpr Table MakeMul(uint8_t factor)
{
    Table table{};
    for (int x = 0; x < 256; x++)
        table[size_t(x)] = Mul(uint8_t(x), factor);
    return table;
}

constexpr Table kSBox = MakeSBox();
constexpr Table kInvSBox = MakeInverse(kSBox);
constexpr Table kMul2 = MakeMul(2), kMul3 = MakeMul(3);
constexpr Table kMul9 = MakeMul(9), kMul11 = MakeMul(11), kMul13 = MakeMul(13), kMul14 = MakeMul(14);

static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xed && kSBox[0xff] == 0x16);

// The state is the block itself: byte i is row i % 4 of column i / 4.
void AddRoundKey(uint8_t s[16], const uint8_t* roundKey)
{
    for (int i = 0; i < 16; i++)
        s[i] ^= roundKey[i];
}

void SubBytes(uint8_t s[16], const Table& box)
{
    for (int i = 0; i < 16; i++)
        s[i] = box[s[i]];
}

// Row r moves r columns left (right when inverse).
void ShiftRows(uint8_t s[16], bool inverse)
{
    uint8_t t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            // Adding 4 keeps the remainder from going negative. For row 1, column 0, the byte
            // comes from column 1 when encrypting and from column 3 when inverse.
            const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    std::memcpy(s, t, 16);
}

void MixColumns(uint8_t s[16])
{
    for (int c = 0; c < 4; c++) {
        uint8_t* col = s + 4 * c;
        // All four results need the old column, so it is copied before being overwritten. The
        // column 1, 0, 0, 0 becomes 2, 1, 1, 3, and InvMixColumns turns that back.
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = kMul2[a0] ^ kMul3[a1] ^ a2 ^ a3;
        col[1] = a0 ^ kMul2[a1] ^ kMul3[a2] ^ a3;
        col[2] = a0 ^ a1 ^ kMul2[a2] ^ kMul3[a3];
        col[3] = kMul3[a0] ^ a1 ^ a2 ^ kMul2[a3];
    }
}

void InvMixColumns(uint8_t s[16])
{
    for (int c = 0; c < 4; c++) {
        uint8_t* col = s + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = kMul14[a0] ^ kMul11[a1] ^ kMul13[a2] ^ kMul9[a3];
        col[1] = kMul9[a0] ^ kMul14[a1] ^ kMul11[a2] ^ kMul13[a3];
        col[2] = kMul13[a0] ^ kMul9[a1] ^ kMul14[a2] ^ kMul11[a3];
        col[3] = kMul11[a0] ^ kMul13[a1] ^ kMul9[a2] ^ kMul14[a3];
    }
}

}  // namespace

void AesCipher::SetKey(const char* keyText)
{
    // Clearing first keeps the tail of a longer earlier key out of a shorter new one.
    std::memset(key_, 0, sizeof key_);
    for (int i = 0; keyText && i < 16 && keyText[i] != 0; i++)
        key_[i] = static_cast<uint8_t>(keyText[i]);
    ExpandKey();
}

void AesCipher::SetKeyBytes(const uint8_t key[16])
{
    std::memcpy(key_, key, sizeof key_);
    ExpandKey();
}

void AesCipher::ExpandKey()
{
    std::memcpy(roundKeys_, key_, 16);
    uint8_t rcon = 1;
    // Fills words 4 to 43, each the XOR of the word four places back and the previous one, which
    // is transformed first at every fourth word. The round constant doubles from 1 to 0x80, then
    // wraps to 0x1b and 0x36.
    for (int i = kKeyWords; i < 4 * (kRounds + 1); i++) {
        uint8_t word[4];
        std::memcpy(word, roundKeys_ + 4 * (i - 1), 4);
        if (i % kKeyWords == 0) {
            // RotWord, SubWord, then the round constant.
            const uint8_t first = word[0];
            word[0] = static_cast<uint8_t>(kSBox[word[1]] ^ rcon);
            word[1] = kSBox[word[2]];
            word[2] = kSBox[word[3]];
            word[3] = kSBox[first];
            rcon = XTime(rcon);
        }
        for (int k = 0; k < 4; k++)
            roundKeys_[4 * i + k] = roundKeys_[4 * (i - kKeyWords) + k] ^ word[k];
    }
}

void AesCipher::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const
{
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, roundKeys_);
    for (int round = 1; round <= kRounds; round++) {
        SubBytes(s, kSBox);
        ShiftRows(s, false);
        // AES leaves MixColumns out of the last round; DecryptBlock relies on this by starting
        // without InvMixColumns.
        if (round != kRounds)
            MixColumns(s);
        AddRoundKey(s, roundKeys_ + 16 * round);
    }
    std::memcpy(out, s, 16);
}

void AesCipher::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const
{
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, roundKeys_ + 16 * kRounds);
    for (int round = kRounds - 1; round >= 0; round--) {
        ShiftRows(s, true);
        SubBytes(s, kInvSBox);
        // The round key goes on before InvMixColumns, the reverse of encryption, so both
        // directions can share one key schedule.
        AddRoundKey(s, roundKeys_ + 16 * round);
        if (round != 0)
            InvMixColumns(s);
    }
    std::memcpy(out, s, 16);
}

int32_t AesCipher::PaddedLength(int32_t n)
{
    // The sum is taken in 64 bits because n + 15 can overflow 32. 17 gives 32, while INT32_MAX
    // would need 2147483648 and gives -1.
    const int64_t padded = (int64_t(n) + 15) / 16 * 16;
    return n < 0 || padded > INT32_MAX ? -1 : static_cast<int32_t>(padded);
}

int32_t AesCipher::Encrypt(const uint8_t* input, const char* keyText, uint8_t* output, int32_t n,
                           int32_t outputLength)
{
    // The test for a negative n is needed on its own: PaddedLength would return -1, which an
    // outputLength of -1 would match.
    if (n < 0 || outputLength != PaddedLength(n))
        return 0;
    SetKey(keyText);
    for (int64_t at = 0; at < outputLength; at += 16) {
        uint8_t block[16] = {};
        // With n = 20 the second block takes 4 bytes and keeps 12 zeros. Copying into block before
        // writing output is what lets both buffers be the same.
        const int64_t take = n - at < 16 ? n - at : 16;
        std::memcpy(block, input + at, size_t(take));
        EncryptBlock(block, output + at);
    }
    return 1;
}

int32_t AesCipher::Decrypt(const uint8_t* input, const char* keyText, uint8_t* output, int32_t n)
{
    if (n < 0 || n % 16 != 0)
        return 0;
    SetKey(keyText);
    for (int64_t at = 0; at < n; at += 16) {
        uint8_t block[16];
        std::memcpy(block, input + at, 16);
        DecryptBlock(block, output + at);
    }
    return 1;
}
