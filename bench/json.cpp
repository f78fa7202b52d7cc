// JSON: parsing a 1 MiB one-line object against RapidJSON's DOM parse of the same text, writing
// it as a ratio to our parse, and the growth from 10,000 to 100,000 members.
#include <rapidjson/document.h>

#include <string>

#include "bench/ratio.h"
#include "net/json_value.h"

namespace {

std::string Members(int count)
{
    std::string text = "{";
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += ',';
        text += "\"member" + std::to_string(i) + "\":";
        switch (i % 4) {
        case 0: text += std::to_string(i * 7919); break;
        case 1: text += "\"text value " + std::to_string(i) + "\""; break;
        case 2: text += "[1,2,true,null]"; break;
        default: text += "{\"x\":-3,\"y\":\"z\"}"; break;
        }
    }
    return text + "}";
}

const std::string& MiB()
{
    static const std::string text = [] {
        int count = 1000;
        while (Members(count).size() < (1u << 20))
            count += 1000;
        return Members(count);
    }();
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

// Ten times the members should take about ten times as long.
template <int kCount>
void MembersParse(benchmark::State& state)
{
    const CString8 text(Members(kCount).c_str());
    for (auto _ : state) {
        JsonValue value;
        benchmark::DoNotOptimize(value.Parse(text));
    }
}

}  // namespace

BENCHMARK(ParseOurs)->Name("json_parse/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseReference)->Name("json_parse/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Name("json_write/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOurs)->Name("json_write/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(MembersParse<100000>)->Name("json_members/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(MembersParse<10000>)->Name("json_members/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("json_parse", 2.0, "RapidJSON DOM parse");
CORVELLO_GOAL("json_members", 15.0, "ours at 10,000 members");
CORVELLO_REFERENCE("json_write", "our parse of the same text");

CORVELLO_BENCH_MAIN();
