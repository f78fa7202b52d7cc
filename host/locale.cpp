/*
 * Picks the user's locale from the environment and maps its language to an English name.
 * SystemLanguageName goes through SystemLocaleName; the other two functions work on their
 * arguments alone.
 */
#include "host/locale.h"

#include <cstdlib>
#include <string_view>

namespace host {

std::string LocaleNameFrom(const char* lcAll, const char* lcMessages, const char* lang)
{
    std::string_view value;
    for (const char* v : {lcAll, lcMessages, lang}) {
        // An empty variable counts as unset, so the next one is tried.
        if (v != nullptr && v[0] != 0) {
            value = v;
            break;
        }
    }
    // The codeset and the modifier are no part of the name.
    value = value.substr(0, value.find_first_of(".@"));
    // "de_DE.UTF-8" has become "de_DE" by now, and "C.UTF-8" has become "C".
    if (value.empty() || value == "C" || value == "POSIX")
        return "en_US";
    return std::string(value);
}

std::string LanguageNameOf(const std::string& localeName)
{
    static constexpr struct {
        const char* code;
        const char* name;
    } kLanguages[] = {
        {"de", "German"},  {"fr", "French"},     {"cs", "Czech"}, {"it", "Italian"},
        {"pt", "Portuguese"}, {"es", "Spanish"}, {"pl", "Polish"},
    };
    // Without an underscore the whole name is the language.
    const std::string language = localeName.substr(0, localeName.find('_'));
    for (const auto& l : kLanguages) {
        if (language == l.code)
            return l.name;
    }
    // Languages outside the table, English among them, give an empty name.
    return std::string();
}

std::string SystemLanguageName()
{
    return LanguageNameOf(SystemLocaleName());
}

std::string SystemLocaleName()
{
    return LocaleNameFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace host
