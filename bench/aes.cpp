// The body cipher over 16 MiB against nettle's AES-128 on the same buffer (no goal).
#include <nettle/aes.h>

#include <vector>

#include "bench/ratio.h"
#include "net/aes_cipher.h"

namespace {

// 16777216 bytes, a multiple of the 16-byte AES block, so there is no partial block at the end.
constexpr int32_t kSize = 16 << 20;
const char kKey[] = "0123456789abcdef";

std::vector<uint8_t>& Buffer()
{
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kSize);
        // A fixed pattern, so each run works on the same bytes: i = 9 gives 286, stored as 30.
        for (size_t i = 0; i < b.size(); i++)
            b[i] = static_cast<uint8_t>(i * 31 + 7);
        return b;
    }();
    return buffer;
}

void NettleEncrypt(uint8_t* out)
{
    // The key is set up on each call, so the reference timing includes the key schedule.
    aes128_ctx ctx;
    aes128_set_encrypt_key(&ctx, reinterpret_cast<const uint8_t*>(kKey));
    aes128_encrypt(&ctx, kSize, out, Buffer().data());
}

void NettleDecrypt(uint8_t* out)
{
    aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, reinterpret_cast<const uint8_t*>(kKey));
    // The input is the plain pattern, not encrypted data. AES can decrypt any whole blocks, so
    // both sides still have one right result to compare.
    aes128_decrypt(&ctx, kSize, out, Buffer().data());
}

// What either side must write: nettle's blocks, made once outside the timing.
const std::vector<uint8_t>& Expected(void (*make)(uint8_t*))
{
    // One cache per direction, chosen by the function pointer and filled on first use.
    static std::vector<uint8_t> encrypted, decrypted;
    std::vector<uint8_t>& expected = make == NettleEncrypt ? encrypted : decrypted;
    if (expected.empty()) {
        expected.resize(kSize);
        make(expected.data());
    }
    return expected;
}

void CheckBlocks(benchmark::State& state, const std::vector<uint8_t>& out, void (*make)(uint8_t*))
{
    bench::Check(state, out == Expected(make), "the buffer's blocks are not AES-128's");
}

void EncryptOurs(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    // The cipher object is made inside the loop and so is timed; the output buffer is allocated
    // once outside it.
    for (auto _ : state)
        benchmark::DoNotOptimize(AesCipher().Encrypt(Buffer().data(), kKey, out.data(), kSize, kSize));
    // Checks what the last round wrote, after the timed loop.
    CheckBlocks(state, out, NettleEncrypt);
}

void EncryptReference(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        NettleEncrypt(out.data());
        // Keeps the compiler from dropping the work as unused.
        benchmark::DoNotOptimize(out.data());
    }
    CheckBlocks(state, out, NettleEncrypt);
}

void DecryptOurs(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(AesCipher().Decrypt(Buffer().data(), kKey, out.data(), kSize));
    CheckBlocks(state, out, NettleDecrypt);
}

void DecryptReference(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        NettleDecrypt(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    CheckBlocks(state, out, NettleDecrypt);
}

}  // namespace

// The part before the slash is the same name that CORVELLO_REFERENCE is given below, so change
// them together.
BENCHMARK(EncryptOurs)->Name("aes_encrypt/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(EncryptReference)->Name("aes_encrypt/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptOurs)->Name("aes_decrypt/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptReference)->Name("aes_decrypt/reference")->Unit(benchmark::kMillisecond);
CORVELLO_REFERENCE("aes_encrypt", "nettle AES-128, same buffer");
CORVELLO_REFERENCE("aes_decrypt", "nettle AES-128, same buffer");

CORVELLO_BENCH_MAIN();
