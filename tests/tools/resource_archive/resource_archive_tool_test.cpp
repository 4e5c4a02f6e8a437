// The build tool's pieces: the message table and the archive it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/message_catalogue_format.h"
#include "core/common/resource_archive.h"
#include "core/file/zipfile.h"
#include "tests/core/file/zip_test_support.h"
#include "tests/support/memory_tree.h"
#include "tools/resource_archive/message_table.h"
#include "tools/resource_archive/stored_zip.h"

namespace {

using ResourceArchive::EncodeCatalogue;
using ResourceArchive::ReadMessageTable;

// Wraps the table text in a stream and asks ReadMessageTable for exactly count messages.
bool Read(const std::string& table, std::size_t count, std::vector<std::u16string>& texts,
          std::string& reason) {
    std::istringstream input(table);
    return ReadMessageTable(input, count, texts, reason);
}

TEST(MessageTableTest, ReadsIndicesInOrderWithUtf8Texts) {
    std::vector<std::u16string> texts;
    std::string reason;
    // Comment lines and blank lines are skipped. An index with no tab, or with an empty text,
    // gives an empty message. UTF-8 text becomes UTF-16, with a character beyond the basic plane
    // as a surrogate pair.
    ASSERT_TRUE(Read("# comment\n0\tVendor\n\n1\n2\t\n3\tCaf\xC3\xA9 \xF0\x9F\x98\x80\n", 4, texts, reason))
        << reason;
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Vendor", u"", u"", u"Caf\u00E9 \U0001F600"}));
}

TEST(MessageTableTest, RefusesBrokenTables) {
    const struct {
        const char* table;
        const char* reason;
    } kCases[] = {
        {"0\ta\n2\tb\n", "line 2: expected the index 1"},
        {"1\ta\n", "line 1: expected the index 0"},
        {"0\ta\n1\tb\n2\tc\n", "line 3: more than 2 messages"},
        {"0\ta\n", "1 messages instead of 2"},
        {"0\ta\n1\tb\xC3\n", "line 2: the text is not UTF-8 without control characters"},
        {"0\ta\n1\t\xC0\xAF\n", "line 2: the text is not UTF-8 without control characters"},
        {"0\ta\n1\t\xED\xA0\x80\n", "line 2: the text is not UTF-8 without control characters"},
        {"0\ta\n1\tb\r\n", "line 2: the text is not UTF-8 without control characters"},
        {"0\ta\n1\tb\tc\n", "line 2: the text is not UTF-8 without control characters"},
        {"0\ta\nx\tb\n", "line 2: expected the index 1"},
    };
    // Each table is read with a count of 2. Indices must run from 0 without gaps, and a
    // non-numeric index fails like a wrong one. Extra lines or too few lines fail, and the reason
    // names the line where there is one. Malformed bytes, a carriage return and a second tab in
    // the text all give the same reason.
    for (const auto& c : kCases) {
        std::vector<std::u16string> texts;
        std::string reason;
        EXPECT_FALSE(Read(c.table, 2, texts, reason)) << c.table;
        EXPECT_EQ(reason, c.reason) << c.table;
    }
}

TEST(MessageTableTest, TheWrittenArchiveHoldsTheCatalogue) {
    // A full catalogue of kMessageCount texts, all empty except two, one of them with a character
    // outside the basic plane.
    std::vector<std::u16string> texts(Common::kMessageCount);
    texts[0] = u"Korvane";
    texts[79] = u"Caf\u00E9 \U0001F600";
    std::string archive;
    // The catalogue is stored beside an unrelated entry, so the reader has to find it by its name.
    ASSERT_TRUE(ResourceArchive::WriteStoredZip({{"other", "x"}, {Common::kMessageCatalogueName,
                                                                  EncodeCatalogue(texts)}},
                                                archive));

    auto tree = ZovTesting::MemoryTree::Create();
    // The archive is opened again from memory through the zip reader, and the catalogue is read
    // back through it.
    std::unique_ptr<si_dir> opened = OpenZipArchive(ZipTesting::MemorySource(*tree, archive));
    ASSERT_NE(opened, nullptr);
    std::uint32_t size = 0;
    // The returned buffer belongs to the caller and is released with std::free below.
    void* buffer = Common::ReadResourceForLocale(opened.get(), Common::kMessageCatalogueName, "en", &size);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(Common::IsMessageCatalogue(buffer, size));
    // Every entry, the empty ones included, must come back equal to what was encoded.
    for (std::uint32_t i = 0; i < Common::kMessageCount; ++i) {
        const char16_t* text = Common::CatalogueEntryText(buffer, size, i);
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(std::u16string(text), texts[i]) << i;
    }
    std::free(buffer);

    std::string again;
    // Writing the same entries again must give identical bytes, so nothing in the output varies
    // between runs.
    ASSERT_TRUE(ResourceArchive::WriteStoredZip({{"other", "x"}, {Common::kMessageCatalogueName,
                                                                  EncodeCatalogue(texts)}},
                                                again));
    EXPECT_EQ(again, archive) << "the same input gives the same bytes";
    // An empty entry list is refused.
    EXPECT_FALSE(ResourceArchive::WriteStoredZip({}, again));
}

}  // namespace
