// JSON: parsing a one-line members text of 1 MiB and 10 MiB against RapidJSON's DOM parse of the
// same text, and writing the parsed document against RapidJSON's Writer writing its own.
//
// Each pair is measured twice. The json_parse and json_write rows interleave the two sides in
// this process, as every bench does. The _alone rows run each side in a process of its own that
// does nothing else (this program again, with --alone=...): there a side that hands its memory
// back to the system after each document meets it again as fresh pages to fault in, which a
// process shared with the other side can hide. Those rows also show each side's page faults a
// document, counted after its first. How the parse grows with the text is counted in
// instructions by bench/json_ir.sh, which runs this program with --parse-once.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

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

// The members of the members text of at least bytes bytes.
int MemberCount(size_t bytes)
{
    int count = std::max<int>(1, static_cast<int>(bytes / 32));
    while (Members(count).size() < bytes)
        count += count / 16 + 1;
    return count;
}

std::string OfSize(size_t bytes)
{
    return Members(MemberCount(bytes));
}

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSizes[] = {kMiB, 10 * kMiB};

// Each text is made when first asked for, so a process that uses one does not make the other.
const std::string& Text(int64_t bytes)
{
    if (bytes == kMiB) {
        static const std::string mib = OfSize(kMiB);
        return mib;
    }
    static const std::string tenMib = OfSize(10 * kMiB);
    return tenMib;
}

// The members each text holds, counted when first asked for.
int64_t MembersOf(int64_t bytes)
{
    static const int mib = MemberCount(kMiB);
    static const int tenMib = MemberCount(10 * kMiB);
    return bytes == kMiB ? mib : tenMib;
}

// The members parsed, or -1 when the parse failed. Ours settles the object on this first look
// at its members (repeated names merged, a large object's index built), which a timed parse
// leaves out: the timed parses are checked by their answer and an untimed one by its members.
int64_t Parsed(const JsonValue& value, bool parsed)
{
    return parsed ? value.Members().Count() : -1;
}

int64_t Parsed(const rapidjson::Document& document)
{
    return document.HasParseError() || !document.IsObject() ? -1 : document.MemberCount();
}

// Whether a parse of the text by each side, untimed, holds all its members.
bool ParsesWhole(int64_t bytes)
{
    const std::string& text = Text(bytes);
    JsonValue value;
    const bool parsed = value.Parse(CString8(text.c_str()));
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return Parsed(value, parsed) == MembersOf(bytes) && Parsed(document) == MembersOf(bytes);
}

void CheckParses(benchmark::State& state, int64_t parsed)
{
    if (bench::Done(state, "documents parsed", parsed, state.iterations()))
        bench::Check(state, ParsesWhole(state.range(0)), "the text does not parse to its members");
}

void ParseOurs(benchmark::State& state)
{
    const CString8 text(Text(state.range(0)).c_str());
    int64_t parsed = 0;
    for (auto _ : state) {
        JsonValue value;
        const bool ok = value.Parse(text);
        benchmark::DoNotOptimize(ok);
        parsed += ok;
    }
    CheckParses(state, parsed);
}

void ParseReference(benchmark::State& state)
{
    const std::string& text = Text(state.range(0));
    int64_t parsed = 0;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        const bool ok = !document.HasParseError();
        benchmark::DoNotOptimize(ok);
        parsed += ok;
    }
    CheckParses(state, parsed);
}

// Both writers give the text back as it was: compact, the members in their order.
void WriteOurs(benchmark::State& state)
{
    const std::string& text = Text(state.range(0));
    JsonValue value;
    value.Parse(CString8(text.c_str()));
    int64_t written = 0;
    for (auto _ : state) {
        CString8 out;
        value.WriteJson(out);
        written = bench::Kept(out.GetLength());
    }
    bench::Done(state, "bytes written", written, static_cast<int64_t>(text.size()));
}

void WriteReference(benchmark::State& state)
{
    const std::string& text = Text(state.range(0));
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    int64_t written = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        written = bench::Kept(static_cast<int64_t>(buffer.GetSize()));
    }
    bench::Done(state, "bytes written", written, static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(ParseOurs)->Name("json_parse/ours")->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseReference)->Name("json_parse/reference")->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Name("json_write/ours")->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteReference)->Name("json_write/reference")->Arg(kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("json_parse", 2.0, "RapidJSON DOM parse");
CORVELLO_GOAL("json_write", 2.0, "RapidJSON Writer of its parsed document");
CORVELLO_GOAL("json_parse_alone", 2.0, "RapidJSON DOM parse, each in its own process");
CORVELLO_GOAL("json_write_alone", 2.0, "RapidJSON Writer, each in its own process");

namespace {

// The first document parsed in a fresh process (the text made before it), against RapidJSON's
// first in another: every page of the document is faulted in, so a document that takes more
// memory pays for it here.
template <int64_t Bytes>
bench::FreshResult ParseFresh(bool ours)
{
    const std::string& source = Text(Bytes);
    if (ours) {
        const CString8 text(source.c_str());
        JsonValue value;
        bool parsed = false;
        const bench::FreshResult result = bench::Once([&] { parsed = bench::Kept(value.Parse(text)); });
        bench::Require(Parsed(value, parsed) == MembersOf(Bytes), "the text did not parse whole");
        return result;
    }
    rapidjson::Document document;
    const bench::FreshResult result = bench::Once([&] {
        document.Parse(source.c_str(), source.size());
        benchmark::DoNotOptimize(document.HasParseError());
    });
    bench::Require(Parsed(document) == MembersOf(Bytes), "the text did not parse whole");
    return result;
}

// The memory of the parsed document: the blocks our document's arena holds against the chunks
// RapidJSON's document allocator holds, for the same text (the parsers' stacks, which both give
// back or keep for the next parse, are not the document's).
bool MemoryRows(const std::string& filter)
{
    bool measured = true;
    for (const int64_t bytes : kSizes) {
        const std::string work = "json_memory/" + std::to_string(bytes);
        if (!filter.empty() && !std::regex_search(work, std::regex(filter)))
            continue;
        const std::string& source = Text(bytes);
        JsonValue value;
        const bool parsed = value.Parse(CString8(source.c_str()));
        rapidjson::Document document;
        document.Parse(source.c_str(), source.size());
        // Taken before the members are counted, which settles the object.
        const double ours = static_cast<double>(value.DocumentBytes());
        const double reference = static_cast<double>(document.GetAllocator().Capacity());
        if (Parsed(value, parsed) != MembersOf(bytes) || Parsed(document) != MembersOf(bytes)) {
            ::bench::PrintFailed(work, "the text did not parse whole");
            measured = false;
            continue;
        }
        char counters[96];
        std::snprintf(counters, sizeof counters, "MB ours %.1f, reference %.1f", ours / 1e6, reference / 1e6);
        ::bench::PrintRow(work, "json_memory", {ours / reference}, counters);
    }
    return measured;
}

}  // namespace

CORVELLO_GOAL("json_memory", 1.5, "RapidJSON document's allocator");

CORVELLO_FRESH("json_parse_fresh/1048576", 1.5, "RapidJSON DOM parse, each in a fresh process", ParseFresh<kMiB>);
CORVELLO_FRESH("json_parse_fresh/10485760", 1.5, "RapidJSON DOM parse, each in a fresh process", ParseFresh<10 * kMiB>);

namespace {

// One side of a row in a process of its own: a first document, then documents for about
// 0.3 seconds; the seconds and the page faults a document after the first.
struct Alone {
    double seconds = 0;
    double faults = 0;
};

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One document after the first, for callgrind (bench/json_ir.sh counts what runs inside).
[[gnu::noinline]] void Measured(const std::function<void()>& document)
{
    document();
}

// Runs document a first time, then again for about 0.3 seconds; checked says whether the last
// one did its work.
Alone Repeat(const std::function<void()>& document, const std::function<bool()>& checked)
{
    using Clock = std::chrono::steady_clock;
    const auto first = Clock::now();
    document();
    const double once = std::chrono::duration<double>(Clock::now() - first).count();
    const int times = std::clamp(static_cast<int>(0.3 / std::max(once, 1e-6)), 3, 1000);
    const long faults = MinorFaults();
    const auto start = Clock::now();
    for (int i = 0; i < times; i++)
        Measured(document);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before the check: its untimed parse of the members would count its own pages.
    const double faultsEach = static_cast<double>(MinorFaults() - faults) / times;
    ::bench::Require(checked(), "a document was not parsed or written whole");
    return {seconds / times, faultsEach};
}

// --alone=ours|reference:parse|write:BYTES
int RunAlone(const std::string& what)
{
    const bool ours = what.rfind("ours:", 0) == 0;
    const bool parse = what.find(":parse:") != std::string::npos;
    const int64_t bytes = std::atoll(what.c_str() + what.rfind(':') + 1);
    const std::string& source = Text(bytes);
    LogClearRecentErrors();
    // What the last document did: parsed (1) or the bytes written; a parse is counted by its
    // members untimed.
    int64_t done = 0;
    const int64_t expected = parse ? 1 : static_cast<int64_t>(source.size());
    const auto checked = [&] { return done == expected && (!parse || ParsesWhole(bytes)); };
    Alone result;
    if (ours && parse) {
        const CString8 text(source.c_str());
        result = Repeat(
            [&] {
                JsonValue value;
                done = bench::Kept(value.Parse(text));
            },
            checked);
    } else if (parse) {
        result = Repeat(
            [&] {
                rapidjson::Document document;
                document.Parse(source.c_str(), source.size());
                done = bench::Kept(!document.HasParseError());
            },
            checked);
    } else if (ours) {
        JsonValue value;
        value.Parse(CString8(source.c_str()));
        result = Repeat(
            [&] {
                CString8 out;
                value.WriteJson(out);
                done = bench::Kept(out.GetLength());
            },
            checked);
    } else {
        rapidjson::Document document;
        document.Parse(source.c_str(), source.size());
        result = Repeat(
            [&] {
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                document.Accept(writer);
                done = bench::Kept(static_cast<int64_t>(buffer.GetSize()));
            },
            checked);
    }
    if (const int told = ::bench::EndSide())
        return told;
    std::printf("%.9f %.1f\n", result.seconds, result.faults);
    return 0;
}

// Runs this program with --alone=what and reads its answer; failure, when it gave none, says why.
bool SpawnAlone(const std::string& what, Alone& result, std::string& failure)
{
    std::string answer;
    if (::bench::RunSelf("--alone=" + what, answer) &&
        std::sscanf(answer.c_str(), "%lf %lf", &result.seconds, &result.faults) == 2 && result.seconds > 0)
        return true;
    failure = ::bench::SideFailure(answer);
    return false;
}

// The _alone rows: the two sides' processes in turn, reps pairs a row.
bool AloneRows(int reps, const std::string& filter)
{
    bool measured = true;
    for (const char* operation : {"parse", "write"}) {
        for (const int64_t bytes : kSizes) {
            const std::string group = std::string("json_") + operation + "_alone";
            const std::string work = group + "/" + std::to_string(bytes);
            if (!filter.empty() && !std::regex_search(work, std::regex(filter)))
                continue;
            std::vector<double> ratios;
            std::vector<double> oursFaults, referenceFaults;
            std::string failure;
            for (int r = 0; r < reps; r++) {
                Alone ours, reference;
                const std::string tail = std::string(":") + operation + ":" + std::to_string(bytes);
                if (!SpawnAlone("ours" + tail, ours, failure) || !SpawnAlone("reference" + tail, reference, failure))
                    break;
                ratios.push_back(ours.seconds / reference.seconds);
                oursFaults.push_back(ours.faults);
                referenceFaults.push_back(reference.faults);
            }
            if (ratios.empty() || !failure.empty()) {
                ::bench::PrintFailed(work, failure.empty() ? "a side's process did not run to its end" : failure);
                measured = false;
                continue;
            }
            std::sort(oursFaults.begin(), oursFaults.end());
            std::sort(referenceFaults.begin(), referenceFaults.end());
            char counters[96];
            std::snprintf(counters, sizeof counters, "page faults a document: ours %.0f, reference %.0f",
                          ::bench::Quantile(oursFaults, 0.5), ::bench::Quantile(referenceFaults, 0.5));
            ::bench::PrintRow(work, group, ratios, counters);
        }
    }
    return measured;
}

// An object whose one member is an array of count whole numbers of eight digits, as the members
// text's numbers.
std::string Numbers(int count)
{
    std::string text = "{\"numbers\":[";
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += ',';
        text += std::to_string(10000000 + (i * 7919) % 90000000);
    }
    return text + "]}";
}

}  // namespace

// --parse-once=BYTES parses a members text of about that size once and prints its exact size;
// --parse-numbers-once=COUNT parses an object of an array of COUNT numbers once and prints COUNT: bench/json_ir.sh
// counts the parse's instructions under callgrind.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--parse-numbers-once=", 21) == 0) {
        const int count = std::atoi(argv[1] + 21);
        const CString8 text(Numbers(count).c_str());
        JsonValue value, numbers;
        ::bench::Require(value.Parse(text) && value.GetMember("numbers", numbers) && numbers.GetArraySize() == count,
                         "the numbers did not parse whole");
        std::printf("%d\n", count);
        return 0;
    }
    if (argc == 2 && std::strncmp(argv[1], "--parse-once=", 13) == 0) {
        const size_t bytes = std::strtoull(argv[1] + 13, nullptr, 10);
        const CString8 text(OfSize(bytes).c_str());
        JsonValue value;
        const bool parsed = value.Parse(text);
        ::bench::Require(Parsed(value, parsed) == MemberCount(bytes), "the text did not parse whole");
        std::printf("%d\n", text.GetLength());
        return 0;
    }
    if (argc == 2 && std::strncmp(argv[1], "--alone=", 8) == 0)
        return RunAlone(argv[1] + 8);
    if (argc == 2 && std::strncmp(argv[1], "--fresh=", 8) == 0)
        return ::bench::RunFresh(argv[1] + 8);
    std::string filter;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
            filter = argv[i] + 19;
    const int reps = ::bench::Reps(argc, argv);
    const int status = ::bench::Main(argc, argv);
    const bool memory = MemoryRows(filter);
    const bool alone = AloneRows(reps, filter);
    return status == 0 && memory && alone ? 0 : 1;
}
