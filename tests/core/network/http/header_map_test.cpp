#include "core/network/http/header_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Network {
namespace Storage {
namespace {

TEST(HeaderMapTest, NamesThatDifferOnlyInCaseShareOneEntryUnderTheFirstName) {
    HeaderMap headers;
    headers["X-Object-Meta-Size"] = "1";
    headers["x-object-meta-size"] = "2";
    headers["X-OBJECT-META-SIZE"] = "3";
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.begin()->first, "X-Object-Meta-Size");
    EXPECT_EQ(headers.begin()->second, "3");
    EXPECT_EQ(headers.count("x-OBJECT-meta-SIZE"), 1u);
}

TEST(HeaderMapTest, OrdersByLowerCasedBytesThenByLength) {
    HeaderMap headers;
    for (const char* name : {"prefix", "Delimiter", "marker", "limit", "LIM", "_", "Z"}) {
        headers[name] = "";
    }
    std::vector<std::string> order;
    for (const auto& entry : headers) order.push_back(entry.first);
    // '_' (0x5F) sorts before the lower-cased letters, not between the upper-case ones.
    EXPECT_EQ(order, (std::vector<std::string>{"_", "Delimiter", "LIM", "limit", "marker", "prefix",
                                               "Z"}));
}

TEST(HeaderMapTest, OnlyAsciiLettersFold) {
    const HeaderNameLess less;
    // Bytes above 0x7F compare as they stand, whatever the locale says.
    EXPECT_TRUE(less("\xC4", "\xE4"));
    EXPECT_FALSE(less("\xE4", "\xC4"));
    EXPECT_FALSE(less("a", "A"));
    EXPECT_FALSE(less("A", "a"));
}

}  // namespace
}  // namespace Storage
}  // namespace Network
