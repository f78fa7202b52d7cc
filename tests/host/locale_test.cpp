/*
 * Checks how a locale name is picked from three environment-style values, and how that name maps
 * to a language name.
 */
#include <gtest/gtest.h>

#include "host/locale.h"

namespace {

TEST(LocaleTest, FirstVariableSetNamesTheLocale)
{
    // An empty value counts as unset, but "C" counts as set: with "C" first, "de_DE" is not
    // reached and the result is en_US. The codeset after the dot and the modifier after @ are cut
    // off.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {"fr_FR@euro", "de_DE", "it_IT", "fr_FR"},
        {"", "pt_BR.ISO-8859-1", "it_IT", "pt_BR"},
        {nullptr, nullptr, nullptr, "en_US"},
        {"", "", "", "en_US"},
        {"C", nullptr, "de_DE", "en_US"},
        {nullptr, nullptr, "POSIX", "en_US"},
        {nullptr, nullptr, "C.UTF-8", "en_US"},
        {nullptr, nullptr, "sv", "sv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::LocaleNameFrom(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lang ? c.lang : "(null)");
}

TEST(LocaleTest, LanguageNameFromTheLocalesLanguage)
{
    // The whole part before the underscore must match, so "dex_DE" is not German. An empty result
    // means no name.
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {
        {"de_DE", "German"}, {"de_AT", "German"}, {"fr_FR", "French"}, {"cs_CZ", "Czech"},
        {"it_IT", "Italian"}, {"pt_BR", "Portuguese"}, {"es_ES", "Spanish"}, {"pl_PL", "Polish"},
        {"pl", "Polish"}, {"nl_NL", ""}, {"en_US", ""}, {"", ""}, {"dex_DE", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::LanguageNameOf(c.locale), c.name) << c.locale;
}

}  // namespace
