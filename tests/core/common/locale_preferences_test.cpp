/*
 * Tests how the preferred locale list is chosen: NormalizeLocale maps POSIX locale text to the
 * library's locale names, and ChooseLocales tries a preference file, then a system file, then
 * LANG, falling back to "en". Files are written into a temporary directory behind the marker that
 * ReadLocaleFile skips. A system file that is read but names nothing ends the search, while a
 * preference file that names nothing passes it on. The listener cases check that registering calls
 * a listener at once and that a listener may register itself again from inside its call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/locale_preferences.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace Common {
namespace {

using PosixTesting::TempDir;
using PosixTesting::WriteFile;
using Locales = std::vector<std::string>;

TEST(LocalePreferencesTest, NormalizeLocale) {
    const struct {
        const char* text;
        const char* locale;
    } kCases[] = {
        {"zh_TW.UTF-8", "zh_TW"}, {"zh_HK", "zh_TW"},   {"zh_MO.Big5", "zh_TW"}, {"zh_Hant_TW", "zh_TW"},
        {"zh_CN.UTF-8", "zh"},    {"en_UK", "en_GB"},   {"en_GB.UTF-8", "en_GB"}, {"en_US.UTF-8", "en"},
        {"es_ES@euro", "es_ES"},  {"es_MX", "es"},      {"pt_BR.UTF-8", "pt_BR"}, {"pt_PT", "pt"},
        {"de_DE.UTF-8", "de"},    {"fr", "fr"},         {"C", ""},                {"", ""},
        {"zh_H", "zh"},  // too short for any prefix
    };
    // The encoding after '.' and the modifier after '@' are dropped; zh_HK, zh_MO and zh_Hant map
    // to zh_TW, en_UK to en_GB; of these cases en_GB, es_ES, pt_BR and zh_TW keep their region,
    // the others reduce to the language, and "C" or empty give "".
    for (const auto& c : kCases) EXPECT_EQ(NormalizeLocale(c.text), c.locale) << c.text;
    EXPECT_EQ(NormalizeLocale(nullptr), "");
}

// The choice through temporary files standing in for the preference files.
class LocaleChoiceTest : public ::testing::Test {
protected:
    // A preference file: the 5-byte marker, then the text.
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = dir_.At(name);
        WriteFile(path, "i18n:" + text);
        return path;
    }
    // A path in the temporary directory that is never written, so reading it fails.
    std::string Missing() const { return dir_.At("missing"); }

    TempDir dir_;
};

TEST_F(LocaleChoiceTest, FromLang) {
    const struct {
        const char* lang;
        Locales locales;
    } kCases[] = {
        {"pt_BR.UTF-8", {"pt_BR", "pt"}},
        {"en_US", {"en"}},
        {"es_MX", {"es", "es_ES"}},
        {"es_ES.UTF-8", {"es_ES"}},
        {"zh_HK.UTF-8", {"zh_TW", "zh"}},
        {"de_DE.UTF-8", {"de"}},
        {"C", {"en"}},
        {"", {"en"}},
        {nullptr, {"en"}},
    };
    // A kept region is followed by its language (pt_BR, pt), a bare language may gain a regional
    // fallback (es, es_ES), and when LANG yields nothing, unset included, the list is {"en"}.
    for (const auto& c : kCases) {
        const std::string missing = Missing();
        EXPECT_EQ(ChooseLocales({missing.c_str(), missing.c_str(), c.lang}), c.locales)
            << (c.lang != nullptr ? c.lang : "(unset)");
    }
    // Null paths are treated like missing files.
    EXPECT_EQ(ChooseLocales({nullptr, nullptr, "pt_BR"}), (Locales{"pt_BR", "pt"}));
}

TEST_F(LocaleChoiceTest, ThePreferenceFileComesFirst) {
    const std::string preference = File("preference", "zh_HK");
    const std::string system = File("system", "de_DE.UTF-8\n");
    EXPECT_EQ(ChooseLocales({preference.c_str(), system.c_str(), "fr_FR"}), (Locales{"zh_TW", "zh"}));
    // Up to 7 bytes are read after the marker.
    const std::string long_one = File("long", "en_GB.UTF-8");
    // The 7 bytes are "en_GB.U", which still normalizes to en_GB, so the cut suffix does no harm.
    EXPECT_EQ(ChooseLocales({long_one.c_str(), system.c_str(), "fr_FR"}), (Locales{"en_GB"}));
}

TEST_F(LocaleChoiceTest, TheSystemFileComesBeforeLang) {
    const std::string missing = Missing();
    const std::string system = File("system", "de_DE.UTF-8\n");
    EXPECT_EQ(ChooseLocales({missing.c_str(), system.c_str(), "fr_FR"}), (Locales{"de"}));
    // A system file that was read but names nothing gives no list: LANG is
    // not asked then, and the choice is "en".
    const std::string nothing = File("nothing", std::string("\0\0", 2));
    EXPECT_EQ(ChooseLocales({missing.c_str(), nothing.c_str(), "fr_FR"}), (Locales{"en"}));
}

// The one byte or less is what follows the marker; a file holding only part of the marker counts
// as absent too, so each choice falls through to LANG.
TEST_F(LocaleChoiceTest, FilesWithOneByteOrLessCountAsAbsent) {
    const std::string one = File("one", "x");
    const std::string none = File("none", "");
    const std::string marker_cut = dir_.At("cut");
    WriteFile(marker_cut, "i18");
    for (const std::string& file : {one, none, marker_cut}) {
        char buffer[8];
        EXPECT_FALSE(ReadLocaleFile(file.c_str(), buffer, sizeof(buffer))) << file;
        EXPECT_EQ(ChooseLocales({file.c_str(), file.c_str(), "es_MX"}), (Locales{"es", "es_ES"})) << file;
    }
    // A preference file that was read but names nothing leaves the choice
    // to the system.
    const std::string nothing = File("nothing", std::string("\0\0", 2));
    const std::string missing = Missing();
    EXPECT_EQ(ChooseLocales({nothing.c_str(), missing.c_str(), "es_MX"}), (Locales{"es", "es_ES"}));
}

TEST_F(LocaleChoiceTest, ReadLocaleFileReadsAtMostTheBuffer) {
    const std::string file = File("file", "0123456789");
    char buffer[8];
    ASSERT_TRUE(ReadLocaleFile(file.c_str(), buffer, sizeof(buffer)));
    // The marker is skipped and the text cut to fit: seven characters plus the terminator fill the
    // 8-byte buffer.
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_FALSE(ReadLocaleFile(Missing().c_str(), buffer, sizeof(buffer)));
    EXPECT_FALSE(ReadLocaleFile(nullptr, buffer, sizeof(buffer)));
}

TEST_F(LocaleChoiceTest, SystemLocalesCutLangAt31Characters) {
    const std::string missing = Missing();
    const std::string lang(40, 'x');
    // A 40-character LANG still yields a list; an unset LANG with missing files gives
    // ReadSystemLocales an empty list, so the "en" fallback seen above belongs to ChooseLocales.
    EXPECT_EQ(ReadSystemLocales({missing.c_str(), missing.c_str(), lang.c_str()}), (Locales{"xx"}));
    EXPECT_TRUE(ReadSystemLocales({missing.c_str(), missing.c_str(), nullptr}).empty());
}

// The listeners. Each case uses listeners of its own, since registrations
// last for the process.
int g_calls_a = 0;
// The counter is global because a listener is a plain function taking no argument.
void ListenerA() { ++g_calls_a; }

TEST(LocaleListenerTest, ARegisteredListenerIsCalledOnceAtOnce) {
    AddLocaleListener(ListenerA);
    EXPECT_EQ(g_calls_a, 1);
    AddLocaleListener(ListenerA);
    EXPECT_EQ(g_calls_a, 1) << "already registered: neither added nor called";
    RemoveLocaleListener(ListenerA);
    AddLocaleListener(ListenerA);
    EXPECT_EQ(g_calls_a, 2) << "registered anew after its removal";
    RemoveLocaleListener(ListenerA);
}

int g_calls_b = 0;
std::vector<std::string> g_seen_by_b;
void ListenerB() {
    ++g_calls_b;
    // Comes back in while running, as the catalogue's first load does.
    AddLocaleListener(ListenerB);
    g_seen_by_b = GetPreferredLocales();
}

TEST(LocaleListenerTest, AListenerMayComeBackIn) {
    AddLocaleListener(ListenerB);
    // The nested registration inside ListenerB neither deadlocked nor called it a second time, and
    // the list it read matches the one seen afterwards.
    EXPECT_EQ(g_calls_b, 1);
    EXPECT_EQ(g_seen_by_b, GetPreferredLocales());
    EXPECT_FALSE(g_seen_by_b.empty());
    RemoveLocaleListener(ListenerB);
}

}  // namespace
}  // namespace Common
