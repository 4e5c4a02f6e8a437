// The catalogue's checks, over catalogues made by hand. This binary has no
// resource archive beside it (and none inside), so the first load finds
// nothing and a catalogue adopted by a test stays the current one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/common/message_catalogue_format.h"
#include "tests/core/common/catalogue_test_support.h"

namespace Common {
namespace {

using CatalogueTesting::MakeCatalogue;
using CatalogueTesting::MallocCopy;
using CatalogueTesting::PutU32;
using CatalogueTesting::SlotOf;

constexpr ErrorLocation kSite = MakeErrorLocation("tests/core/common/message_catalogue_format", "Test", 1);
constexpr auto kKey = MessageKey::FileNotFound;
constexpr auto kIndex = static_cast<std::uint32_t>(kKey);

std::string CatalogueWithKeyText() { return MakeCatalogue({{kIndex, u"Not there."}, {0, u"Vendor"}}); }

TEST(MessageCatalogueFormatTest, WithoutAnyArchiveEveryTextIsNullAndErrorsAreEmpty) {
    for (std::uint32_t i = 0; i < kMessageCount; ++i) {
        EXPECT_EQ(GetMessageText(static_cast<MessageKey>(i)), nullptr) << i;
    }
    const Error error = MakeFileError(FileErrorCode::NotFound, kSite);
    EXPECT_EQ(error.Code(), FileErrorCode::NotFound);
    EXPECT_TRUE(error.Message().empty());
}

TEST(MessageCatalogueFormatTest, AnAcceptedCatalogueAnswersItsTextsByReference) {
    const std::string bytes = CatalogueWithKeyText();
    void* buffer = MallocCopy(bytes);
    ASSERT_TRUE(AdoptMessageCatalogue(buffer, static_cast<std::uint32_t>(bytes.size())));

    const char16_t* text = GetMessageText(kKey);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Not there.");
    EXPECT_EQ(GetMessageText(kKey), text) << "the same address every time";
    EXPECT_EQ(std::u16string(GetMessageText(MessageKey::Canceled)), u"");
    EXPECT_EQ(GetMessageText(static_cast<MessageKey>(kMessageCount)), nullptr);

    const auto* start = static_cast<const unsigned char*>(buffer);
    EXPECT_TRUE(IsCatalogueText(text));
    EXPECT_TRUE(IsCatalogueText(start));
    EXPECT_TRUE(IsCatalogueText(start + bytes.size() - 1));
    EXPECT_FALSE(IsCatalogueText(start + bytes.size()));
    EXPECT_FALSE(IsCatalogueText(u"Not there."));

    const Error error = MakeFileError(FileErrorCode::NotFound, kSite);
    EXPECT_EQ(error.Message(), u"Not there.");
}

struct RefusedCase {
    const char* what;
    std::uint32_t count;
    std::int64_t size_field_delta;
    std::size_t cut;  // bytes handed over: the whole when 0
};

TEST(MessageCatalogueFormatTest, DamagedHeadersAreRefusedAndLeaveNoCatalogue) {
    // Null in a process of its own (as CTest runs it); whatever an earlier
    // case adopted otherwise.
    const char16_t* before = GetMessageText(kKey);
    const RefusedCase kCases[] = {
        {"count 210", kMessageCount - 1, 0, 0},
        {"count 212", kMessageCount + 1, 0, 0},
        {"total size one more than the bytes", kMessageCount, 1, 0},
        {"total size one less than the bytes", kMessageCount, -1, 0},
        {"shorter than the header", kMessageCount, 0, 7},
    };
    for (const RefusedCase& c : kCases) {
        std::string bytes = MakeCatalogue({{kIndex, u"Not there."}}, c.count);
        PutU32(bytes, 0, static_cast<std::uint32_t>(static_cast<std::int64_t>(bytes.size()) + c.size_field_delta));
        if (c.cut != 0) bytes.resize(c.cut);
        EXPECT_FALSE(IsMessageCatalogue(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) << c.what;
        EXPECT_FALSE(AdoptMessageCatalogue(MallocCopy(bytes), static_cast<std::uint32_t>(bytes.size())))
            << c.what;
    }
    EXPECT_FALSE(AdoptMessageCatalogue(nullptr, 0));
    EXPECT_EQ(GetMessageText(kKey), before);
    if (before == nullptr) {
        EXPECT_TRUE(MakeFileError(FileErrorCode::NotFound, kSite).Message().empty());
    }
}

TEST(MessageCatalogueFormatTest, ARefusedCatalogueKeepsTheCurrentOne) {
    const std::string good = CatalogueWithKeyText();
    ASSERT_TRUE(AdoptMessageCatalogue(MallocCopy(good), static_cast<std::uint32_t>(good.size())));
    const char16_t* before = GetMessageText(kKey);
    const std::string bad = MakeCatalogue({{kIndex, u"Other."}}, kMessageCount - 1);
    EXPECT_FALSE(AdoptMessageCatalogue(MallocCopy(bad), static_cast<std::uint32_t>(bad.size())));
    EXPECT_EQ(GetMessageText(kKey), before);
}

// A damaged sibling ".dat" must not make a reader leave the catalogue's
// buffer: entries whose offset or terminator lies outside answer no text,
// and so do errors that would carry them. The buffers are exactly as long
// as their bytes, so a read past them is a heap overflow under
// AddressSanitizer.
struct DamagedEntry {
    const char* what;
    void (*damage)(std::string& bytes);
};

void LastTextWithoutTerminator(std::string& bytes) {
    // The key's text is made the last one, and its terminator is cut off.
    std::string rebuilt = MakeCatalogue({{0, u"Vendor"}, {kMessageCount - 1, u"Unterminated"}});
    rebuilt.resize(rebuilt.size() - 2);
    PutU32(rebuilt, 0, static_cast<std::uint32_t>(rebuilt.size()));
    PutU32(rebuilt, SlotOf(kIndex), static_cast<std::uint32_t>(rebuilt.size() - 24 - SlotOf(kIndex)));
    bytes = rebuilt;
}

TEST(MessageCatalogueFormatTest, EntriesOutsideTheBufferAnswerNoText) {
    const DamagedEntry kCases[] = {
        {"offset to the first byte past the end",
         [](std::string& bytes) {
             PutU32(bytes, SlotOf(kIndex), static_cast<std::uint32_t>(bytes.size() - SlotOf(kIndex)));
         }},
        {"offset far past the end",
         [](std::string& bytes) { PutU32(bytes, SlotOf(kIndex), 0x7FFFFFF0u); }},
        {"offset that wraps around to before the slot",
         [](std::string& bytes) { PutU32(bytes, SlotOf(kIndex), 0xFFFFFFF0u); }},
        {"offset to a last byte that is half a unit",
         [](std::string& bytes) {
             bytes.push_back('A');
             PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
             PutU32(bytes, SlotOf(kIndex), static_cast<std::uint32_t>(bytes.size() - 1 - SlotOf(kIndex)));
         }},
        {"text at an odd position",
         [](std::string& bytes) {
             PutU32(bytes, SlotOf(kIndex), static_cast<std::uint32_t>(bytes.size() - 3 - SlotOf(kIndex)));
         }},
        {"text without a terminator before the end", LastTextWithoutTerminator},
    };
    for (const DamagedEntry& c : kCases) {
        std::string bytes = CatalogueWithKeyText();
        c.damage(bytes);
        const auto size = static_cast<std::uint32_t>(bytes.size());
        void* buffer = MallocCopy(bytes);
        ASSERT_TRUE(IsMessageCatalogue(buffer, size)) << c.what;
        EXPECT_EQ(CatalogueEntryText(buffer, size, kIndex), nullptr) << c.what;
        ASSERT_TRUE(AdoptMessageCatalogue(buffer, size)) << c.what << ": the other entries are usable";

        const char16_t* text = GetMessageText(kKey);
        EXPECT_TRUE(MakeFileError(FileErrorCode::NotFound, kSite).Message().empty()) << c.what;
        EXPECT_EQ(text, nullptr) << c.what;
        const char16_t* other = GetMessageText(MessageKey::VendorName);
        ASSERT_NE(other, nullptr) << c.what;
        EXPECT_EQ(std::u16string(other), u"Vendor") << c.what;
    }
}

TEST(MessageCatalogueFormatTest, AnEmptyTextAtTheVeryEndIsUsable) {
    // The last entry's terminator ends the buffer: the check must not be one
    // unit too strict either.
    const std::string bytes = MakeCatalogue({{kMessageCount - 1, u"Last"}});
    const auto size = static_cast<std::uint32_t>(bytes.size());
    void* buffer = MallocCopy(bytes);
    const char16_t* last = CatalogueEntryText(buffer, size, kMessageCount - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::u16string(last), u"Last");
    EXPECT_EQ(CatalogueEntryText(buffer, size, kMessageCount), nullptr);
    std::free(buffer);
}

}  // namespace
}  // namespace Common
