// JSON: parsing a 1 MiB one-line object against RapidJSON's DOM parse of the same text, and
// writing it as a ratio to our parse. How the parse grows with the text is counted in
// instructions by bench/json_ir.sh, which runs this program with --parse-once.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "net/json_value.h"

namespace {

// Eight digits, so every member of a text of any length is the same size.
std::string Digits(int number)
{
    std::string digits = std::to_string(number % 100000000);
    return std::string(8 - digits.size(), '0') + digits;
}

std::string Members(int count)
{
    std::string text = "{";
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += ',';
        text += "\"member" + Digits(i) + "\":";
        switch (i % 4) {
        case 0: text += std::to_string(10000000 + (i * 7919) % 90000000); break;  // no leading zero
        case 1: text += "\"text value " + Digits(i) + "\""; break;
        case 2: text += "[1,2,true,null]"; break;
        default: text += "{\"x\":-3,\"y\":\"z\"}"; break;
        }
    }
    return text + "}";
}

// The members text of at least bytes bytes.
std::string OfSize(size_t bytes)
{
    int count = std::max<int>(1, static_cast<int>(bytes / 32));
    while (Members(count).size() < bytes)
        count += count / 16 + 1;
    return Members(count);
}

const std::string& MiB()
{
    static const std::string text = OfSize(1u << 20);
    return text;
}

void ParseOurs(benchmark::State& state)
{
    const CString8 text(MiB().c_str());
    for (auto _ : state) {
        JsonValue value;
        benchmark::DoNotOptimize(value.Parse(text));
    }
}

void ParseReference(benchmark::State& state)
{
    const std::string& text = MiB();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
}

void WriteOurs(benchmark::State& state)
{
    JsonValue value;
    value.Parse(CString8(MiB().c_str()));
    for (auto _ : state) {
        CString8 out;
        value.WriteJson(out);
        benchmark::DoNotOptimize(out.GetLength());
    }
}

}  // namespace

BENCHMARK(ParseOurs)->Name("json_parse/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseReference)->Name("json_parse/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Name("json_write/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOurs)->Name("json_write/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("json_parse", 2.0, "RapidJSON DOM parse");
CORVELLO_REFERENCE("json_write", "our parse of the same text");

// --parse-once=BYTES parses a members text of about that size once and prints its exact size:
// bench/json_ir.sh counts the parse's instructions under callgrind.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--parse-once=", 13) == 0) {
        const CString8 text(OfSize(std::strtoull(argv[1] + 13, nullptr, 10)).c_str());
        JsonValue value;
        const bool parsed = value.Parse(text);
        std::printf("%d\n", parsed ? text.GetLength() : -1);
        return parsed ? 0 : 1;
    }
    return ::bench::Main(argc, argv);
}
