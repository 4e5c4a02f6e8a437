#ifndef CORE_COMMON_LOCALE_PREFERENCES_H
#define CORE_COMMON_LOCALE_PREFERENCES_H

// The locales whose resources are preferred, chosen once per process, and
// the listeners that learn about the choice.

#include <cstddef>
#include <string>
#include <vector>

namespace Common {

// Where the choice comes from. Null members count as absent.
struct LocaleSources {
    const char* preference_file;  // the product's own preference
    const char* system_file;      // the system's preference
    const char* lang;             // the value of LANG
};

// The process's sources: "/var/lib/Korvane/Common/i18n", "/etc/i18n" and
// the environment's LANG.
LocaleSources DefaultLocaleSources();

// The catalogue locale that a locale name stands for: "zh_TW", "zh_HK",
// "zh_MO" and "zh_Hant" give "zh_TW"; "en_UK" and "en_GB" give "en_GB";
// "es_ES" and "pt_BR" stay (each a prefix of the text); any other text its
// first two characters. Null text or text of one character or less gives
// the empty string.
std::string NormalizeLocale(const char* text);

// Reads a preference file: skips its first 5 bytes and reads up to size - 1
// bytes into buffer, NUL-terminated. True only when more than 1 byte came.
bool ReadLocaleFile(const char* path, char* buffer, std::size_t size);

// The system's choice: the system file (up to 31 bytes), else LANG (up to
// 31 characters), normalised; empty when that gives nothing.
std::vector<std::string> ReadSystemLocales(const LocaleSources& sources);

// The preferred locales: the preference file's locale alone, else the
// system's choice, else "en"; then each followed by its fallback ("zh_TW"
// by "zh", "es" by "es_ES", "pt_BR" by "pt") and duplicates dropped.
std::vector<std::string> ChooseLocales(const LocaleSources& sources);

// A copy of the process's preferred locales (chosen from
// DefaultLocaleSources on first use).
std::vector<std::string> GetPreferredLocales();

// Registers a listener and calls it at once; a listener registered already
// is neither added again nor called. Both run under the preferences' own
// recursive mutex, so a listener may register and read the preferences
// itself, and other threads wait until it returns.
void AddLocaleListener(void (*callback)());
void RemoveLocaleListener(void (*callback)());

}  // namespace Common

#endif
