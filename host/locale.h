// The system locale as a language and country name ("de_DE"), the way the phone reports it.
#pragma once

#include <string>

namespace host {

// The locale that the environment names: LC_ALL, then LC_MESSAGES, then LANG, the first one set
// and not empty. "de_DE.UTF-8" and "de_DE@euro" give "de_DE"; "C", "POSIX" or nothing set give
// "en_US".
std::string SystemLocaleName();

// The same rule over given values (null: not set).
std::string LocaleNameFrom(const char* lcAll, const char* lcMessages, const char* lang);

// The English name of the user's language, from the locale's language part ("de_DE" gives
// "German"); empty for a language outside the few the runtime knows.
std::string SystemLanguageName();
std::string LanguageNameOf(const std::string& localeName);

}  // namespace host
