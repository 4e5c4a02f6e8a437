// Replays mutations of valid documents, derived from fixed seeds, through the
// reader: under the sanitizers this is the standing check that no input,
// however broken, reads out of bounds, leaks or corrupts the tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file/xml_document.h"
#include "tests/core/file/binary_xml_encoder.h"
#include "tests/core/file/memory_ifile.h"
#include "tests/core/file/xml_test_support.h"

namespace {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state_ >> 33) % bound);
    }

private:
    std::uint64_t state_;
};

std::vector<std::string> Seeds() {
    TestXmlElement leaf{"leaf", {{"id", "7"}}, {"caf\xC3\xA9"}, {}};
    TestXmlElement root{"list", {{"v", "2"}, {"w", "x y"}}, {"a", "b", "c"}, {leaf, leaf}};
    return {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r a='1' b=\"x &amp; y\">\n"
        "  <c>t&#x1F600;</c> <!-- note -->\n  <d xml:space=\"preserve\"> k </d>\n"
        "  <![CDATA[ raw ]] ]]>\n</r>\n",
        "<a><b><c><d>deep</d></c></b></a>",
        "<a\tx = 'y'\n/>",
        EncodeBinaryXml(1, root),
        EncodeBinaryXml(2, root),
        BinaryXmlEncoder(2).Name("a").EndList().Run("x", false).Element(leaf).Run("\x01", true)
            .EndList().bytes(),
        // Names as a store lists them, raw in the element text.
        "<container name=\"c\"><object><name> a  b\t\r\n</name></object>"
        "<object><name>c\x01\x1F\xEF\xBF\xBE\xEF\xBF\xBF</name></object><subdir name=\"s /\"><name>s /</name>"
        "</subdir></container>\n",
    };
}

std::string Mutate(std::string document, Random& random) {
    const std::uint32_t edits = 1 + random.Next(4);
    for (std::uint32_t i = 0; i < edits && !document.empty(); ++i) {
        const std::uint32_t at = random.Next(static_cast<std::uint32_t>(document.size()));
        switch (random.Next(5)) {
            case 0: document[at] = static_cast<char>(random.Next(256)); break;
            case 1: document.erase(at, 1); break;
            case 2: document.insert(document.begin() + at, static_cast<char>(random.Next(256))); break;
            case 3: document.resize(at); break;
            default: {
                // Special bytes matter most to both forms.
                static const char kSpecial[] = "<>/&;#x=\"' \t\n\r]![-?\x00\x7F\x80\xFF";
                document[at] = kSpecial[random.Next(sizeof(kSpecial) - 1)];
                break;
            }
        }
    }
    return document;
}

TEST(XmlSeedReplayTest, MutatedDocumentsFailCleanly) {
    Random random(0x5EED);
    std::size_t parsed = 0;
    for (const std::string& seed : Seeds()) {
        for (int round = 0; round < 3000; ++round) {
            const std::string document = Mutate(seed, random);
            for (const XmlTextRules rules : {XmlTextRules::Standard, XmlTextRules::Verbatim}) {
                const XmlParseOutcome whole = ParseXmlBytes(document, 0, rules);
                if (whole.parsed) {
                    ++parsed;
                    EXPECT_NE(whole.tree, "null");
                    EXPECT_EQ(whole.tree.find("<broken>"), std::string::npos);
                }
                EXPECT_GE(whole.line, 1u);
                EXPECT_GE(whole.column, 1u);
                if (document.compare(0, 4, "BXML") != 0) {
                    // Text reading must not depend on how reads split the bytes.
                    const XmlParseOutcome bytewise = ParseXmlBytes(document, 1, rules);
                    EXPECT_EQ(bytewise.parsed, whole.parsed);
                    EXPECT_EQ(bytewise.line, whole.line);
                    EXPECT_EQ(bytewise.column, whole.column);
                    EXPECT_EQ(bytewise.tree, whole.tree);
                }
            }
        }
    }
    // Some mutations leave valid documents; all of them must have come here.
    EXPECT_GT(parsed, 0u);
}

}  // namespace
