// The body cipher over 16 MiB against nettle's AES-128 on the same buffer (no goal).
#include <nettle/aes.h>

#include <vector>

#include "bench/ratio.h"
#include "net/aes_cipher.h"

namespace {

constexpr int32_t kSize = 16 << 20;
const char kKey[] = "0123456789abcdef";

std::vector<uint8_t>& Buffer()
{
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kSize);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = static_cast<uint8_t>(i * 31 + 7);
        return b;
    }();
    return buffer;
}

void EncryptOurs(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(AesCipher().Encrypt(Buffer().data(), kKey, out.data(), kSize, kSize));
}

void EncryptReference(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        aes128_ctx ctx;
        aes128_set_encrypt_key(&ctx, reinterpret_cast<const uint8_t*>(kKey));
        aes128_encrypt(&ctx, kSize, out.data(), Buffer().data());
        benchmark::DoNotOptimize(out.data());
    }
}

void DecryptOurs(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(AesCipher().Decrypt(Buffer().data(), kKey, out.data(), kSize));
}

void DecryptReference(benchmark::State& state)
{
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        aes128_ctx ctx;
        aes128_set_decrypt_key(&ctx, reinterpret_cast<const uint8_t*>(kKey));
        aes128_decrypt(&ctx, kSize, out.data(), Buffer().data());
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(EncryptOurs)->Name("aes_encrypt/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(EncryptReference)->Name("aes_encrypt/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptOurs)->Name("aes_decrypt/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DecryptReference)->Name("aes_decrypt/reference")->Unit(benchmark::kMillisecond);
CORVELLO_REFERENCE("aes_encrypt", "nettle AES-128, same buffer");
CORVELLO_REFERENCE("aes_decrypt", "nettle AES-128, same buffer");

CORVELLO_BENCH_MAIN();
