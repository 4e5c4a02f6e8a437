// Reading identity-service answers: strict JSON, text members of any type
// without jsoncpp's exceptions, and expiry texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <json/value.h>

#include "core/common/date_time.h"
#include "core/network/storage/swift/client/keystone_answer.h"
#include "tests/support/time_zone_scope.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

// ParseAnswer must report every refused text as false rather than throwing, so each case runs
// under EXPECT_NO_THROW; only an object or array root passes, and jsoncpp-style comments or a
// cut-short text are refused as well.
TEST(KeystoneAnswerTest, OnlyStrictJsonWithAnObjectOrArrayRootParses) {
    // Five thousand opening brackets, each closed again, make a balanced text that is well-formed
    // JSON yet nests too deep; the reader must refuse it with false, not fail inside.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        {"object", "{\"token\": {\"id\": \"t\"}}", true},
        {"array", "[1, 2]", true},
        {"empty object", "{}", true},
        {"string root", "\"text\"", false},
        {"number root", "42", false},
        {"null root", "null", false},
        {"empty", "", false},
        {"html", "<html><body>Unauthorized</body></html>", false},
        {"comment before the root", "/* c */ {\"token\": {}}", false},
        {"line comment before the root", "// c\n{\"token\": {}}", false},
        {"cut short", "{\"token\": {", false},
        {"nesting deeper than the reader takes", deep, false},
    };
    for (const auto& c : cases) {
        Json::Value root;
        bool parsed = false;
        // Were ParseAnswer to throw, parsed would keep its false, so the next check also reports
        // the case.
        EXPECT_NO_THROW(parsed = ParseAnswer(c.text, root)) << c.name;
        EXPECT_EQ(parsed, c.parses) << c.name;
    }
}

// ReadText gives true for a string, an absent member or a null, and false for numbers, booleans,
// arrays and objects; in every case it overwrites the output with the text or an empty one.
TEST(KeystoneAnswerTest, TextMembersReadOnlyFromStringsAbsenceOrNull) {
    Json::Value holder;
    ASSERT_TRUE(ParseAnswer(
        "{\"s\": \"tok\", \"e\": \"\", \"n\": null, \"i\": 5, \"f\": 1.5, \"b\": true,"
        " \"a\": [\"x\"], \"o\": {\"x\": \"y\"}}",
        holder));
    const struct {
        const char* name;
        bool readable;
        const char* text;
    } cases[] = {
        {"s", true, "tok"}, {"e", true, ""},  {"n", true, ""},  {"absent", true, ""},
        {"i", false, ""},   {"f", false, ""}, {"b", false, ""}, {"a", false, ""},
        {"o", false, ""},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty text shows that ReadText clears the output even when it
        // returns false.
        std::string text = "left over";
        // Starting true shows that a false result really comes from ReadText.
        bool readable = true;
        EXPECT_NO_THROW(readable = ReadText(holder, c.name, &text)) << c.name;
        EXPECT_EQ(readable, c.readable) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// None of the four holders is an object or null, so every lookup must answer "nothing there"
// without jsoncpp's type exceptions.
TEST(KeystoneAnswerTest, HoldersThatAreNoObjectsAreSafeToAsk) {
    const Json::Value holders[] = {Json::Value("text"), Json::Value(7), Json::Value(Json::arrayValue),
                                   Json::Value(true)};
    for (const Json::Value& holder : holders) {
        std::string text;
        EXPECT_FALSE(ReadText(holder, "id", &text));
        EXPECT_FALSE(HasMember(holder, "id"));
        EXPECT_TRUE(MemberOf(holder, "id").isNull());
        EXPECT_FALSE(IsObjectOrNull(holder));
    }
    std::string text = "left over";
    // A default Json::Value is null, and unlike the holders above it is read as an empty object:
    // true, with an empty text.
    EXPECT_TRUE(ReadText(Json::Value(), "id", &text)) << "null reads as an empty object";
    EXPECT_EQ(text, "");
}

// West of UTC the local midnight of an expiry's date lies after the expiry
// itself when its time of day is earlier than the zone's offset; a text
// whose time part does not read must not leave that midnight behind.
TEST(KeystoneAnswerTest, ExpiryTextsBecomeLocalInstantsOrNotValid) {
    // The scope holds the test zone until the test ends; the assert below proves it is ten hours
    // behind UTC, so local midnight of the 14th is 10:00 UTC, after the expected 09:53:10 UTC.
    Network::Testing::TimeZoneScope zone(Network::Testing::kZoneWestOfUtc);
    ASSERT_EQ(Common::DateTime(Common::DateTimeKind::Local, 2026, 12, 14, 0, 0, 0, 0).ToUnixTime(),
              Common::DateTime(Common::DateTimeKind::Utc, 2026, 12, 14, 10, 0, 0, 0).ToUnixTime())
        << "the zone in force is ten hours west of UTC";
    // Every valid text names this one instant, for example 10:53:10.250+01:00 less one hour is
    // 09:53:10 UTC; the fraction is checked apart through Milliseconds.
    const std::int64_t expected =
        Common::DateTime(Common::DateTimeKind::Utc, 2026, 12, 14, 9, 53, 10, 0).ToUnixTime();
    const struct {
        const char* text;
        bool valid;
        int milliseconds;
    } cases[] = {
        {"2026-12-14T09:53:10.000000Z", true, 0},  // version 3, microseconds
        {"2026-12-14T09:53:10Z", true, 0},         // version 2
        {"2026-12-14T10:53:10.250+01:00", true, 250},
        {"2026-12-14T09:53:10+00:00", true, 0},
        {"20261214T095310Z", true, 0},
        // A good date with a time part the format refuses.
        {"2026-12-14T09:53:10+0000", false, 0},
        {"2026-12-14T09:53:10.000000+0000", false, 0},
        {"2026-12-14T09:53:10z", false, 0},
        {"2026-12-14T09:53:10+00", false, 0},
        {"2026-12-14T09:53Z", false, 0},
        {"2026-12-14T09:53", false, 0},
        {"2026-12-14Tsoon", false, 0},
        {"2026-12-14", false, 0},
        // No date at all.
        {"", false, 0},
        {"soon", false, 0},
    };
    for (const auto& c : cases) {
        const Common::DateTime expiry = ParseExpiry(c.text);
        EXPECT_EQ(expiry.IsValid(), c.valid) << c.text;
        // The kind is Local for invalid results too, not only for parsed ones.
        EXPECT_EQ(expiry.Kind(), Common::DateTimeKind::Local) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(expiry.ToUnixTime(), expected) << c.text;
        EXPECT_EQ(expiry.Milliseconds(), c.milliseconds) << c.text;
    }
}

// HeaderValue matches names without regard to case, and an absent header reads as an empty string.
TEST(KeystoneAnswerTest, HeaderValuesAreFoundInAnyCase) {
    HeaderMap headers;
    headers["x-subject-token"] = "t";
    EXPECT_EQ(HeaderValue(headers, "X-Subject-Token"), "t");
    EXPECT_EQ(HeaderValue(headers, "X-Auth-Token"), "");
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
