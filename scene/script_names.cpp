#include "scene/script_names.h"

#include <charconv>

#include "core/engine_file.h"
#include "scene/engine_services.h"

namespace {

// A decimal number that takes the whole token.
bool ParseNumber(std::string_view token, int64_t& out)
{
    if (token.empty())
        return false;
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
    return it != table.end() ? std::string_view(it->second) : std::string_view();
}

void ScriptNames::Forget()
{
    loaded_ = false;
    modules_.clear();
    classes_.clear();
    methods_.clear();
}

void ScriptNames::Load(EngineServices& services, int64_t scriptsSize)
{
    if (loaded_)
        return;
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
    modules_.clear();
    classes_.clear();
    methods_.clear();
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
            sized = number == scriptsSize;
            continue;
        }
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        std::string_view name = line.substr(pos);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.empty() || name.size() > kMaxName || number < 0 || number > 0xFFFF)
            continue;
        Table* table = kind == "module"   ? &modules_
                       : kind == "class"  ? &classes_
                       : kind == "method" ? &methods_
                                          : nullptr;
        if (table != nullptr)
            (*table)[static_cast<int32_t>(number)] = std::string(name);
    }
    if (!sized) {
        modules_.clear();
        classes_.clear();
        methods_.clear();
    }
    return sized;
}
