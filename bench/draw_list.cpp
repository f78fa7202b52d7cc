// Recording a frame's draw list and reading it back, against a bit packer of the same technique
// without the list's checks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"

namespace {

constexpr int kCommands = 1000000;

void RecordSprites(CDrawList& list)
{
    list.Reset();
    for (int i = 0; i < kCommands; ++i)
        list.RecordSprite(i & 1, i & 0xFFFF, i & 0x3FFFF, -(i & 0x3FFFF));
}

// One sprite command (62 bits) per i, then every field read back.
uint32_t RecordAndRead(CDrawList& list)
{
    RecordSprites(list);
    list.StartReading();
    uint32_t sum = 0;
    for (int i = 0; i < kCommands; ++i) {
        sum += list.ReadBits(drawbits::kOpcode, false);
        sum += list.ReadBits(drawbits::kWorld, false);
        sum += list.ReadBits(drawbits::kCoordinate, true);
        sum += list.ReadBits(drawbits::kCoordinate, true);
        sum += list.ReadBits(drawbits::kSprite, false);
    }
    return sum;
}

// What the fields of the million commands add up to, as both sides read them back.
uint32_t ExpectedSum()
{
    uint32_t sum = 0;
    for (int i = 0; i < kCommands; ++i)
        sum += static_cast<uint32_t>(drawop::kSprite + (i & 1) + (i & 0x3FFFF) - (i & 0x3FFFF) + (i & 0xFFFF));
    return sum;
}

void CheckSum(benchmark::State& state, uint32_t sum)
{
    bench::Done(state, "the sum of the fields read back", sum, ExpectedSum());
}

// The array grows once, as in a running engine, before the timing starts.
struct List {
    List()
    {
        scene.drawList.Init();
        RecordSprites(scene.drawList);
    }
    testsupport::NullEngineServices services;
    SceneContext scene{services};
};

void BM_DrawListOurs(benchmark::State& state)
{
    List list;
    uint32_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(RecordAndRead(list.scene.drawList));
    CheckSum(state, sum);
}
BENCHMARK(BM_DrawListOurs)->Name("draw_list_1m_sprites/ours")->Unit(benchmark::kMillisecond);

// The same fields packed and read by a bit packer of the list's own technique, without its
// checks: 32-bit words, each command's fields ORed in at a bit cursor by one 64-bit store (the
// word after it takes what the shift pushed past), and each field read by one 8-byte load at
// the cursor's byte. No room, coordinate or read-limit checks.
uint32_t PackAndReadPlain(std::vector<uint32_t>& words)
{
    uint32_t* w = words.data();
    uint64_t bit = 0;
    w[0] = 0;
    const auto put = [&](uint64_t value, int n) {
        uint32_t* at = w + (bit >> 5);
        const unsigned __int128 shifted = static_cast<unsigned __int128>(value) << (bit & 31);
        const uint64_t low = uint64_t{at[0]} | static_cast<uint64_t>(shifted);
        std::memcpy(at, &low, sizeof low);
        at[2] = static_cast<uint32_t>(shifted >> 64);
        bit += static_cast<uint64_t>(n);
    };
    // The command's fields packed into one value and put at once, as the recorder does.
    for (int i = 0; i < kCommands; ++i)
        put(uint64_t{drawop::kSprite} | uint64_t(i & 1) << 5 | uint64_t(i & 0x3FFFF) << 6 |
                (uint64_t(-(i & 0x3FFFF)) & 0xFFFFF) << 26 | uint64_t(i & 0xFFFF) << 46,
            62);
    benchmark::ClobberMemory();
    bit = 0;
    const auto get = [&](int n) {
        uint64_t window;
        std::memcpy(&window, reinterpret_cast<const uint8_t*>(w) + (bit >> 3), sizeof window);
        const uint32_t value = static_cast<uint32_t>(window >> (bit & 7)) & ((uint32_t{1} << n) - 1);
        bit += static_cast<uint64_t>(n);
        return value;
    };
    const auto getSigned = [&](int n) {
        const int shift = 32 - n;
        return static_cast<uint32_t>(static_cast<int32_t>(get(n) << shift) >> shift);
    };
    uint32_t sum = 0;
    for (int i = 0; i < kCommands; ++i) {
        sum += get(drawbits::kOpcode);
        sum += get(drawbits::kWorld);
        sum += getSigned(drawbits::kCoordinate);
        sum += getSigned(drawbits::kCoordinate);
        sum += get(drawbits::kSprite);
    }
    return sum;
}

std::vector<uint32_t> PlainWords()
{
    return std::vector<uint32_t>((static_cast<size_t>(kCommands) * 62 + 31) / 32 + 3, 0);
}

void BM_DrawListReference(benchmark::State& state)
{
    std::vector<uint32_t> words = PlainWords();
    uint32_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(PackAndReadPlain(words));
    CheckSum(state, sum);
}
BENCHMARK(BM_DrawListReference)->Name("draw_list_1m_sprites/reference")->Unit(benchmark::kMillisecond);

}  // namespace

CORVELLO_GOAL("draw_list_1m_sprites", 1.5, "the same packer and reader without checks");

namespace {

// --run-once=ours|reference records and reads the million commands once inside Measured, after
// a first pass: callgrind counts the two sides' instructions
// (valgrind --tool=callgrind --toggle-collect='*Measured*').
[[gnu::noinline]] uint32_t Measured(bool ours, List& list, std::vector<uint32_t>& words)
{
    return ours ? RecordAndRead(list.scene.drawList) : PackAndReadPlain(words);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        const bool ours = std::strcmp(argv[1] + 11, "ours") == 0;
        List list;
        std::vector<uint32_t> words = PlainWords();
        PackAndReadPlain(words);
        const uint32_t sum = Measured(ours, list, words);
        bench::Require(sum == ExpectedSum(), "the fields read back are not the commands recorded");
        std::printf("%u\n", sum);
        return 0;
    }
    return ::bench::Main(argc, argv);
}
