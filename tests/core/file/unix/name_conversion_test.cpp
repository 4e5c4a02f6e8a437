// The converter follows the code set of the process's locale as it stands
// at the first conversion, so each locale's cases run in a process of their
// own, started the way a host starts: the locale in the environment, then
// setlocale(LC_ALL, "") before any name is converted. The environment alone
// changes nothing: without setlocale the process is in the C locale.

#include "core/file/unix/name_conversion.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/file/unix/child_process.h"

namespace ZovTesting {
namespace {

constexpr char kChildVariable[] = "ZOV_NAME_CONVERSION_CHILD";

std::string ShowBytes(const std::string& bytes) {
    std::string shown;
    char piece[8];
    for (unsigned char byte : bytes) {
        std::snprintf(piece, sizeof piece, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02X", byte);
        shown += piece;
    }
    return "\"" + shown + "\"";
}

std::string ShowUnits(const std::u16string& units) {
    std::string shown;
    char piece[8];
    for (char16_t unit : units) {
        std::snprintf(piece, sizeof piece, unit >= 0x20 && unit < 0x7F ? "%c" : "\\u%04X",
                      static_cast<unsigned>(unit));
        shown += piece;
    }
    return "u\"" + shown + "\"";
}

struct Decoding {
    std::string bytes;
    std::u16string units;
};

struct Encoding {
    std::u16string units;
    std::string bytes;  // empty: the conversion fails
};

// What a locale's child checks; every locale here has an ASCII-compatible
// code set.
struct LocaleCase {
    const char* name;
    const char* locale;
    const char* source;   // the localedef input to generate it from, null when installed
    const char* charmap;  // the localedef charmap
    const char* code_set;  // nl_langinfo(CODESET) once the locale is set
    std::vector<Decoding> decodings;
    std::vector<Encoding> encodings;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.locale; }

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

const std::vector<LocaleCase>& LocaleCases() {
    static const std::vector<LocaleCase> cases = {
        {"Utf8", "C.UTF-8", nullptr, nullptr, "UTF-8",
         {
             {"\xFF", u"\uF8FF"},
             {"caf\xC3\xA9", u"caf\u00E9"},
             {"\xE4\xB8\xAD", u"\u4E2D"},
             {"\xF0\x9F\x98\x80", u"\U0001F600"},
             {"a\xC3", u"a\uF8C3"},                         // cut short at the end
             {"\xC3(", u"\uF8C3("},                         // cut short by ASCII
             {"\xE4\xB8", u"\uF8E4\uF8B8"},                 // three-byte form cut short
             {"\xED\xA0\x80", u"\uF8ED\uF8A0\uF880"},       // an encoded surrogate
             {"\xC0\xAF", u"\uF8C0\uF8AF"},                 // overlong '/'
             {"\xF4\x90\x80\x80", u"\uF8F4\uF890\uF880\uF880"},  // beyond U+10FFFF
             {"plain.txt", u"plain.txt"},
             // Characters of the escape range travel as the escapes of their
             // bytes, so that they come back as those bytes.
             {"\xEF\xA2\x80", u"\uF8EF\uF8A2\uF880"},                 // U+F880
             {"\xEF\xA2\xA9", u"\uF8EF\uF8A2\uF8A9"},                 // U+F8A9
             {"\xEF\xA3\xBF", u"\uF8EF\uF8A3\uF8BF"},                 // U+F8FF
             {"a\xEF\xA3\xA9", u"a\uF8EF\uF8A3\uF8A9"},               // U+F8E9 ...
             {"a\xE9", u"a\uF8E9"},                                   // ... and its escape
             {"\xEF\xA1\xBF\xEF\xA4\x80", u"\uF87F\uF900"},            // its neighbours
             {"\xEF\xA3\xA9\xE9", u"\uF8EF\uF8A3\uF8A9\uF8E9"},        // then an invalid byte
             {"\xEF\xA3\xA9\xEF\xA3", u"\uF8EF\uF8A3\uF8A9\uF8EF\uF8A3"},  // then one cut short
             {"caf\xC3\xA9-\xEF\xA2\x80\xFF\xF0\x9F\x98\x80\xEF\xA3\xBFx",
              u"caf\u00E9-\uF8EF\uF8A2\uF880\uF8FF\U0001F600\uF8EF\uF8A3\uF8BFx"},
         },
         {
             {u"\uF8E9", "\xE9"},  // an escape even where U+F8E9 is a valid character
             {u"\uF8FF", "\xFF"},
             {u"caf\u00E9", "caf\xC3\xA9"},
             {u"\u4E2D", "\xE4\xB8\xAD"},
             {u"\U0001F600", "\xF0\x9F\x98\x80"},
             {u"\uF87F", "\xEF\xA1\xBF"},  // below the escapes: a character
             {u"\uF900", "\xEF\xA4\x80"},  // above them
             {u"a\uF880b\u00E9\uF8FF", "a\x80" "b\xC3\xA9\xFF"},
             {Units({0xD800}), ""},  // a lone surrogate
             {Units({'x', 0xDC00, 'y'}), ""},
         }},
        // A host that never chose a locale: file names are taken as UTF-8.
        {"CLocale", "C", nullptr, nullptr, "ANSI_X3.4-1968",
         {
             {"caf\xC3\xA9", u"caf\u00E9"},
             {"\xFF", u"\uF8FF"},
             {"a\xEF\xA3\xA9", u"a\uF8EF\uF8A3\uF8A9"},
         },
         {
             {u"caf\u00E9", "caf\xC3\xA9"},
             {u"\uF8E9", "\xE9"},
         }},
        {"Latin1", "en_US.ISO-8859-1", "en_US", "ISO-8859-1", "ISO-8859-1",
         {
             {"caf\xE9", u"caf\u00E9"},
             {"\xFF", u"\u00FF"},
             {"\x80", u"\u0080"},
         },
         {
             {u"caf\u00E9", "caf\xE9"},
             {u"\u4E2D", ""},  // outside the code set
             {u"abc\u4E2D", ""},
             {u"\u20AC", ""},
             {u"\uF8FF\u4E2D", ""},  // one failing run fails the whole name
             {u"\uF8E9", "\xE9"},
             {u"\u00E9\uF8E9", "\xE9\xE9"},
         }},
        // Bytes that this code set leaves unassigned.
        {"Greek", "el_GR.ISO-8859-7", "el_GR", "ISO-8859-7", "ISO-8859-7",
         {
             {"\xE1", u"\u03B1"},
             {"\xAE", u"\uF8AE"},
             {"x\xD2\xFF", u"x\uF8D2\uF8FF"},
         },
         {
             {u"\u03B1", "\xE1"},
             {u"\uF8AE", "\xAE"},
             {u"\u00E9", ""},
         }},
        // Code sets that decode valid bytes to characters of the escape range:
        // sequences of four bytes, two of them ASCII digits, ...
        {"Gb18030", "zh_CN.GB18030", "zh_CN", "GB18030", "GB18030",
         {
             {"\xD6\xD0", u"\u4E2D"},
             {"\x80", u"\uF880"},
             {"\xFF", u"\uF8FF"},
             {"\x81\x30", Units({0xF881, '0'})},  // cut short
             {"\x83\x39\xF2\x33", Units({0xF883, '9', 0xF8F2, '3'})},  // U+F880
             {"\x83\x39\xF6\x34", Units({0xF883, '9', 0xF8F6, '4'})},  // U+F8A9
             {"\x84\x30\x81\x30", Units({0xF884, '0', 0xF881, '0'})},  // U+F8FF
             {"\x83\x39\xF2\x33\xFF", Units({0xF883, '9', 0xF8F2, '3', 0xF8FF})},
             {"a\xD6\xD0\x84\x30\x81\x30" "b", Units({'a', 0x4E2D, 0xF884, '0', 0xF881, '0', 'b'})},
         },
         {
             {u"\u4E2D", "\xD6\xD0"},
             {u"\uF880", "\x80"},
         }},
        // ... a single byte that is a whole character here and a lead byte
        // cut short otherwise ...
        {"Gbk", "zh_CN.GBK", "zh_CN", "GBK", "GBK",
         {
             {"\xD6\xD0", u"\u4E2D"},
             {"\xFF", u"\uF8FF"},  // the character U+F8F5
             {"\xF5", u"\uF8F5"},  // cut short
             {"a\xFF\xF5", u"a\uF8FF\uF8F5"},
             {"\xFF\xD6\xD0", u"\uF8FF\u4E2D"},
         },
         {
             {u"\uF8F5", "\xF5"},
         }},
        // ... and single bytes of a code set with one byte per character.
        {"Tis620", "th_TH.TIS-620", "th_TH", "TIS-620", "TIS-620",
         {
             {"\xA1", u"\u0E01"},
             {"\xC1", u"\u0E21"},
             {"\xDB", u"\uF8DB"},  // the character U+F8C1
             {"\xFF", u"\uF8FF"},  // the character U+F8C8
             {"\xC1\xDB", u"\u0E21\uF8DB"},
         },
         {
             {u"\uF8C1", "\xC1"},
             {u"\u0E01", "\xA1"},
         }},
    };
    return cases;
}

TEST(NameConversionTest, EmptyTextsGiveEmptyResults) {
    EXPECT_EQ(NativeToWidePath(""), u"");
    EXPECT_EQ(WideToNativePath(u""), "");
    EXPECT_EQ(NativeToWidePath(nullptr), u"");
    EXPECT_EQ(WideToNativePath(nullptr), "");
}

// Threads that convert at once while the converter is being opened (in a
// fresh process) get what one thread gets afterwards.
TEST(NameConversionTest, ConcurrentFirstConversionsMatchLaterOnes) {
    const std::vector<std::u16string> texts = {u"plain", u"x\uF8FF", u"caf\u00E9", u"\u4E2D"};
    const std::vector<std::string> names = {"plain", "x\xFF", "caf\xC3\xA9", "caf\xE9"};
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;

    std::atomic<bool> go{false};
    std::vector<std::vector<std::string>> encoded(kThreads);
    std::vector<std::vector<std::u16string>> decoded(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Half the threads start with the names that need the converter.
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const std::size_t k = t % 2 == 0 ? i : texts.size() - 1 - i;
                    encoded[t].push_back(WideToNativePath(texts[k].c_str()));
                    decoded[t].push_back(NativeToWidePath(names[k].c_str()));
                }
            }
        });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(encoded[t].size(), texts.size() * kRounds);
        for (std::size_t n = 0; n < encoded[t].size(); ++n) {
            const std::size_t i = n % texts.size();
            const std::size_t k = t % 2 == 0 ? i : texts.size() - 1 - i;
            EXPECT_EQ(encoded[t][n], WideToNativePath(texts[k].c_str())) << "thread " << t;
            EXPECT_EQ(decoded[t][n], NativeToWidePath(names[k].c_str())) << "thread " << t;
        }
    }
    EXPECT_EQ(WideToNativePath(u"x\uF8FF"), "x\xFF");
}

class NameConversionLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(NameConversionLocaleTest, ConvertsInAProcessOfItsOwn) {
    const LocaleCase& locale = GetParam();
    std::vector<EnvironmentSetting> environment = {
        {kChildVariable, std::string(locale.name)},
        {"LC_ALL", std::string(locale.locale)},
        {"LANG", std::string(locale.locale)},
        {"LOCPATH", std::nullopt},
    };
    TemporaryDirectory directory;
    if (locale.source != nullptr) {
        ASSERT_FALSE(directory.Path().empty());
        const std::string output = directory.Path() + "/" + locale.locale;
        const ProcessEnd made = RunProcess(
            "localedef", {"-i", locale.source, "-f", locale.charmap, output}, {},
            std::chrono::seconds(60));
        struct stat status;
        ASSERT_TRUE((made.ExitedWith(0) || made.ExitedWith(1)) &&
                    ::stat((output + "/LC_CTYPE").c_str(), &status) == 0)
            << "localedef " << made.Describe() << ": the locale sources come with the "
            << "locales package (scripts/install-deps)";
        environment.back().value = directory.Path();
    }

    const ProcessEnd end = RunCaseInNewProcess("NameConversionInLocale.Checks", environment);
    EXPECT_TRUE(end.ExitedWith(kChildCasePassed)) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(Locales, NameConversionLocaleTest, ::testing::ValuesIn(LocaleCases()),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) {
                             return std::string(info.param.name);
                         });

// The child: runs only in a process started by the case above.
TEST(NameConversionInLocale, Checks) {
    const char* wanted = std::getenv(kChildVariable);
    if (wanted == nullptr) GTEST_SKIP() << "runs in a process started by NameConversionLocaleTest";
    const LocaleCase* locale = nullptr;
    for (const auto& candidate : LocaleCases()) {
        if (std::strcmp(candidate.name, wanted) == 0) locale = &candidate;
    }
    ASSERT_NE(locale, nullptr) << wanted;
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr) << locale->locale << " is not available";
    ASSERT_STREQ(nl_langinfo(CODESET), locale->code_set);

    // ASCII and escape units need no converter before it is open, and get
    // the same bytes from it afterwards.
    EXPECT_EQ(WideToNativePath(u"name-\uF8FF.t\uF880"), "name-\xFF.t\x80");
    EXPECT_EQ(NativeToWidePath("plain"), u"plain");
    EXPECT_EQ(WideToNativePath(u"name-\uF8FF.t\uF880"), "name-\xFF.t\x80");
    EXPECT_EQ(NativeToWidePath(""), u"");
    EXPECT_EQ(WideToNativePath(u""), "");

    for (const auto& decoding : locale->decodings) {
        EXPECT_EQ(ShowUnits(NativeToWidePath(decoding.bytes.c_str())), ShowUnits(decoding.units))
            << "bytes " << ShowBytes(decoding.bytes);
        EXPECT_EQ(ShowBytes(WideToNativePath(decoding.units.c_str())), ShowBytes(decoding.bytes))
            << "back from " << ShowUnits(decoding.units);
    }
    for (const auto& encoding : locale->encodings) {
        EXPECT_EQ(ShowBytes(WideToNativePath(encoding.units.c_str())), ShowBytes(encoding.bytes))
            << "units " << ShowUnits(encoding.units);
    }

    // Every name of one and two bytes comes back as it was.
    int failures = 0;
    for (int first = 1; first < 256 && failures < 10; ++first) {
        for (int second = 0; second < 256 && failures < 10; ++second) {
            const char bytes[3] = {static_cast<char>(first), static_cast<char>(second), 0};
            const std::u16string units = NativeToWidePath(bytes);
            const std::string back = WideToNativePath(units.c_str());
            if (back != bytes) {
                ++failures;
                ADD_FAILURE() << ShowBytes(bytes) << " -> " << ShowUnits(units) << " -> "
                              << ShowBytes(back);
            }
        }
    }
    EndChildCase();
}

}  // namespace
}  // namespace ZovTesting
