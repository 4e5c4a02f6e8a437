/*
 * Chooses the process's preferred locales once and tells registered listeners about them.
 * ChooseLocales tries the preference file, then ReadSystemLocales (the system file, else LANG),
 * then "en". Each text is normalised through kLocaleMap, and ExpandLocales appends fallbacks. The
 * LocalePreferences singleton runs this in its constructor on the first GetPreferredLocales or
 * listener call and keeps the result. Its recursive mutex guards the listener list and serialises
 * listener calls.
 */
#include "core/common/locale_preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common/recursive_mutex.h"

namespace Common {

namespace {

constexpr char kPreferenceFile[] = "/var/lib/Korvane/Common/i18n";
constexpr char kSystemFile[] = "/etc/i18n";
// The files start with a 5-byte marker before the locale.
constexpr off_t kLocaleFileSkip = 5;
// After the skip, the preference buffer takes 7 bytes of text, the length of "zh_Hant", the
// longest prefix in kLocaleMap; the system buffer takes 31.
constexpr std::size_t kPreferenceBufferSize = 8;
constexpr std::size_t kSystemBufferSize = 32;

// Checked in this order: the first prefix of the text wins.
constexpr struct {
    // Compared by strncmp over the prefix's own length, so "zh_HK.UTF-8" matches "zh_HK" and gives
    // "zh_TW".
    const char* prefix;
    const char* locale;
} kLocaleMap[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_ES", "es_ES"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

// Unmapped names are cut to two characters, so "es_MX" becomes "es" and then gains "es_ES" here as
// its fallback.
constexpr struct {
    const char* locale;
    const char* fallback;
} kFallbacks[] = {
    {"zh_TW", "zh"},
    {"es", "es_ES"},
    {"pt_BR", "pt"},
};

// Keeps the order of chosen, puts each fallback right after its locale and skips names already
// present; {"zh_TW"} becomes {"zh_TW", "zh"}.
std::vector<std::string> ExpandLocales(const std::vector<std::string>& chosen) {
    std::vector<std::string> expanded;
    const auto add = [&expanded](const std::string& locale) {
        if (std::find(expanded.begin(), expanded.end(), locale) == expanded.end()) {
            expanded.push_back(locale);
        }
    };
    for (const std::string& locale : chosen) {
        add(locale);
        for (const auto& fallback : kFallbacks) {
            if (locale == fallback.locale) add(fallback.fallback);
        }
    }
    return expanded;
}

class LocalePreferences {
public:
    static LocalePreferences& Instance() {
        static LocalePreferences instance;
        return instance;
    }

    std::vector<std::string> Locales() {
        RecursiveMutexLocker hold(mutex_);
        return locales_;
    }

    // The callback runs after it is stored and while the mutex is held, so an AddListener from
    // inside it finds the entry and returns without calling it a second time.
    void AddListener(void (*callback)()) {
        RecursiveMutexLocker hold(mutex_);
        if (std::find(listeners_.begin(), listeners_.end(), callback) != listeners_.end()) return;
        listeners_.push_back(callback);
        callback();
    }

    // Removes every entry equal to callback; an unknown callback leaves the list as it was.
    void RemoveListener(void (*callback)()) {
        RecursiveMutexLocker hold(mutex_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), callback),
                         listeners_.end());
    }

private:
    // The choice is made once, while the function-local static is first built; locales_ is const,
    // so later changes to the files or to LANG are not seen.
    LocalePreferences() : locales_(ChooseLocales(DefaultLocaleSources())) {}

    const std::vector<std::string> locales_;
    // Recursive: a listener runs under it and may come back in (the
    // catalogue's first load raises errors that ask for texts).
    RecursiveMutex mutex_;
    std::vector<void (*)()> listeners_;
};

}  // namespace

LocaleSources DefaultLocaleSources() {
    return LocaleSources{kPreferenceFile, kSystemFile, std::getenv("LANG")};
}

// With no match the first two characters are kept, so "fr_FR.UTF-8" gives "fr"; the length check
// guarantees those two characters exist.
std::string NormalizeLocale(const char* text) {
    if (text == nullptr || std::strlen(text) <= 1) return std::string();
    for (const auto& entry : kLocaleMap) {
        if (std::strncmp(text, entry.prefix, std::strlen(entry.prefix)) == 0) return entry.locale;
    }
    return std::string(text, 2);
}

// Size must be at least 2: one byte for the NUL and more than one byte of text for success. A
// failed or short seek leaves count at -1, so the call answers false. read is retried only on
// EINTR, and one read is taken as the whole text. buffer[count] stays in range because at most
// size - 1 bytes are read.
bool ReadLocaleFile(const char* path, char* buffer, std::size_t size) {
    if (path == nullptr || buffer == nullptr || size < 2) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t count = -1;
    if (lseek(fd, kLocaleFileSkip, SEEK_SET) == kLocaleFileSkip) {
        do {
            count = read(fd, buffer, size - 1);
        } while (count < 0 && errno == EINTR);
    }
    close(fd);
    if (count <= 1) return false;
    buffer[count] = '\0';
    return true;
}

// Only when the file fails is LANG copied; strncpy plus the forced last NUL keeps a longer LANG
// terminated.
std::vector<std::string> ReadSystemLocales(const LocaleSources& sources) {
    char text[kSystemBufferSize];
    if (!ReadLocaleFile(sources.system_file, text, sizeof(text))) {
        if (sources.lang == nullptr) return {};
        std::strncpy(text, sources.lang, sizeof(text) - 1);
        text[sizeof(text) - 1] = '\0';
    }
    std::string locale = NormalizeLocale(text);
    if (locale.empty()) return {};
    return {std::move(locale)};
}

// A preference file that normalises to nothing falls through to the system sources. With "en" as
// the last resort, the result is never empty. Example: no preference file, no system file and LANG
// "pt_BR.UTF-8" give {"pt_BR", "pt"}.
std::vector<std::string> ChooseLocales(const LocaleSources& sources) {
    std::vector<std::string> chosen;
    char text[kPreferenceBufferSize];
    if (ReadLocaleFile(sources.preference_file, text, sizeof(text))) {
        std::string locale = NormalizeLocale(text);
        if (!locale.empty()) chosen.push_back(std::move(locale));
    }
    if (chosen.empty()) chosen = ReadSystemLocales(sources);
    if (chosen.empty()) chosen.push_back("en");
    return ExpandLocales(chosen);
}

std::vector<std::string> GetPreferredLocales() { return LocalePreferences::Instance().Locales(); }

// A null callback is dropped here, before the singleton would store and call it.
void AddLocaleListener(void (*callback)()) {
    if (callback != nullptr) LocalePreferences::Instance().AddListener(callback);
}

void RemoveLocaleListener(void (*callback)()) { LocalePreferences::Instance().RemoveListener(callback); }

}  // namespace Common
