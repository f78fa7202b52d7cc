/*
 * Turns the text of a names file into lookup tables and answers queries from them. Load reads the
 * file once and hands its text to Parse, which puts usable lines into one of four name tables or
 * the line rows, and keeps the result just when a size line matched the running scripts. Line
 * depends on the sort that ends Parse, since it finds its row by binary search. A malformed line
 * is skipped alone; a missing or different size empties everything.
 */
#include "scene/script_names.h"

#include <algorithm>
#include <charconv>

#include "core/engine_file.h"
#include "scene/engine_services.h"

namespace {

// A decimal number that takes the whole token.
bool ParseNumber(std::string_view token, int64_t& out)
{
    if (token.empty())
        return false;
    // from_chars takes no blanks or plus sign and reports overflow as an error. The end test then
    // refuses a tail, so "12" passes and "12x" does not.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
    return error == std::errc() && end == token.data() + token.size();
}

// The next token of line at pos, up to a blank.
std::string_view NextToken(std::string_view line, size_t& pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.substr(start, pos - start);
}

}  // namespace

std::string_view ScriptNames::Find(const Table& table, int32_t n)
{
    const auto it = table.find(n);
    // The view points into the table's own string, so it must not be kept past Forget or another
    // Parse.
    return it != table.end() ? std::string_view(it->second) : std::string_view();
}

ScriptNames::SourceLine ScriptNames::Line(int32_t m, uint32_t pc) const
{
    const auto rows = lines_.find(m);
    if (rows == lines_.end())
        return {};
    const std::vector<LineRow>& table = rows->second;
    // Finds the first row past pc; the row before it covers pc. With rows at 0, 10 and 24, pc 12
    // stops at 24 and gives row 10. A pc below the first row has no line.
    const auto after = std::upper_bound(table.begin(), table.end(), pc,
                                        [](uint32_t at, const LineRow& row) { return at < row.pc; });
    if (after == table.begin())
        return {};
    const LineRow& row = *std::prev(after);
    const std::string_view file = Find(sources_, row.source);
    return file.empty() ? SourceLine{} : SourceLine{file, row.line};
}

void ScriptNames::Clear()
{
    modules_.clear();
    classes_.clear();
    methods_.clear();
    sources_.clear();
    lines_.clear();
}

void ScriptNames::Forget()
{
    loaded_ = false;
    Clear();
}

bool ScriptNames::ParseLineRow(int32_t module, std::string_view rest)
{
    size_t pos = 0;
    int64_t pc = 0;
    int64_t source = 0;
    int64_t line = 0;
    if (!ParseNumber(NextToken(rest, pos), pc) || !ParseNumber(NextToken(rest, pos), source) ||
        !ParseNumber(NextToken(rest, pos), line))
        return false;
    if (pc < 0 || pc > INT32_MAX || source < 0 || source > 0xFFFF || line <= 0 || line > INT32_MAX)
        return false;
    // Rows may arrive in any order. For equal pcs the stable sort in Parse keeps the file's order,
    // and Line then picks the last of them.
    lines_[module].push_back({static_cast<uint32_t>(pc), static_cast<int32_t>(source), static_cast<int32_t>(line)});
    return true;
}

void ScriptNames::Load(EngineServices& services, int64_t scriptsSize)
{
    if (loaded_)
        return;
    // Set before the file is opened, so a missing, oversized or short file is not tried again
    // until Forget.
    loaded_ = true;
    // Quiet: a package without the file is the usual case, not a failed lookup.
    CEngineFile file;
    if (!file.Open(services.GetPackageFiles(), services.MakePath("%s", kFileName),
                   CEngineFile::kRead | CEngineFile::kQuiet, false))
        return;
    const int length = file.Length();
    if (length <= 0 || length > kMaxFileBytes)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    if (file.Read(reinterpret_cast<uint8_t*>(text.data()), length) != length)
        return;
    Parse(text, scriptsSize);
}

bool ScriptNames::Parse(std::string_view text, int64_t scriptsSize)
{
    Clear();
    bool sized = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t pos = 0;
        const std::string_view kind = NextToken(line, pos);
        int64_t number = 0;
        if (kind.empty() || kind[0] == '#' || !ParseNumber(NextToken(line, pos), number))
            continue;
        if (kind == "size") {
            // The size line may stand anywhere, as the check waits for the end of the text; of
            // several, the last decides.
            sized = number == scriptsSize;
            continue;
        }
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (kind == "line") {
            if (number >= 0 && number <= 0xFFFF)
                ParseLineRow(static_cast<int32_t>(number), line.substr(pos));
            continue;
        }
        std::string_view name = line.substr(pos);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.empty() || name.size() > kMaxName || number < 0 || number > 0xFFFF)
            continue;
        Table* table = kind == "module"   ? &modules_
                       : kind == "class"  ? &classes_
                       : kind == "method" ? &methods_
                       : kind == "source" ? &sources_
                                          : nullptr;
        if (table != nullptr)
            (*table)[static_cast<int32_t>(number)] = std::string(name);
    }
    if (!sized) {
        Clear();
        return false;
    }
    // The package tool writes the rows in pc order; a file put together by hand may not.
    for (auto& [module, rows] : lines_)
        std::stable_sort(rows.begin(), rows.end(), [](const LineRow& a, const LineRow& b) { return a.pc < b.pc; });
    return true;
}
