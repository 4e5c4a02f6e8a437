// The catalogue as the library ships it: this binary has a copy of the
// library's resource archive beside it as its sibling ".dat", made from the
// message table at build time, so the catalogue loads the way it loads for
// the library. CTest runs each case in a process of its own: each case's
// first request for a text is the process's first. LANG is pt_BR.UTF-8: the
// load asks for pt_BR/ and pt/ members first, which the archive lacks, and
// the errors of those lookups come back in while the load runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_record.h"
#include "core/common/locale_preferences.h"
#include "core/common/message_catalogue.h"
#include "core/common/message_catalogue_format.h"
#include "core/common/module_path.h"
#include "core/common/resource_archive.h"
#include "core/file/unix/posixsp.h"
#include "tests/core/common/catalogue_test_support.h"

namespace Common {
namespace {

using CatalogueTesting::kKeyTexts;
using CatalogueTesting::TableText;

constexpr ErrorLocation kSite = MakeErrorLocation("tests/core/common/message_catalogue", "Test", 1);
constexpr auto kBound = std::chrono::seconds(20);

// The path is ASCII, so each unit narrows to its byte.
std::string SiblingPath() {
    const std::u16string wide = ResourceSiblingPath(GetModulePathUtf16());
    return std::string(wide.begin(), wide.end());
}

TEST(MessageCatalogueTest, TheTestHasTheArchiveBesideIt) {
    // Without it every other case here would test nothing.
    EXPECT_EQ(access(SiblingPath().c_str(), R_OK), 0) << SiblingPath();
}

TEST(MessageCatalogueTest, TheProcessChoosesItsLocalesFromLang) {
    for (const char* file : {"/var/lib/Korvane/Common/i18n", "/etc/i18n"}) {
        if (access(file, F_OK) == 0) GTEST_SKIP() << file << " decides on this machine";
    }
    EXPECT_EQ(GetPreferredLocales(), (std::vector<std::string>{"pt_BR", "pt"}));
    EXPECT_NE(GetMessageText(MessageKey::VendorName), nullptr) << "the bare member serves them";
}

TEST(MessageCatalogueTest, FirstRequestKeepsErrno) {
    errno = 4242;
    const char16_t* text = GetMessageText(MessageKey::FileNotFound);
    EXPECT_EQ(errno, 4242);
    ASSERT_NE(text, nullptr);
}

TEST(MessageCatalogueTest, EveryEntryAnswersTheTableText) {
    for (const CatalogueTesting::KeyText& entry : kKeyTexts) {
        const char16_t* text = GetMessageText(entry.key);
        ASSERT_NE(text, nullptr) << static_cast<std::uint32_t>(entry.key);
        EXPECT_EQ(std::u16string(text), entry.text) << static_cast<std::uint32_t>(entry.key);
    }
    for (std::uint32_t i = 0; i < kMessageCount; ++i) {
        const char16_t* text = GetMessageText(static_cast<MessageKey>(i));
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(std::u16string(text), TableText(i)) << i;
    }
}

TEST(MessageCatalogueTest, SameKeySameAddressInsideTheCatalogue) {
    const char16_t* first = GetMessageText(MessageKey::DiskFull);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetMessageText(MessageKey::DiskFull), first);
    EXPECT_TRUE(IsCatalogueText(first));
    const std::u16string copy = first;
    EXPECT_FALSE(IsCatalogueText(copy.c_str()));
}

TEST(MessageCatalogueTest, FileErrorsReferToTheirTexts) {
    const Error error = MakeFileError(FileErrorCode::NotFound, kSite);
    EXPECT_EQ(error.Message(), u"The specified file does not exist.");
    // Referenced, not copied: the record points at the catalogue's text.
    EXPECT_EQ(MessageAddress(AsMessageRecord(error.Record())), GetMessageText(MessageKey::FileNotFound));
    const Error copied(FileErrorCode::NotFound, u"The specified file does not exist.", kSite);
    EXPECT_FALSE(IsCatalogueText(MessageAddress(AsMessageRecord(copied.Record()))));
}

TEST(MessageCatalogueTest, AnErrorOfTheLocalFileLibraryCarriesItsText) {
    const std::unique_ptr<rio_dir> here(OpenCurrentDirectory());
    ASSERT_NE(here, nullptr);
    const std::unique_ptr<i_file> file(here->OpenI(u"/nonexistent-catalogue-test/file", false));
    EXPECT_EQ(file, nullptr);
    const Error error = here->last_error();
    EXPECT_EQ(error.Code(), FileErrorCode::NotFound);
    EXPECT_EQ(error.Message(), u"The specified file does not exist.");
}

// The first load raises errors of its own (the archive's lookups) that ask
// for texts on the loading thread, while other threads ask at the same
// time: none may deadlock, and all see the one catalogue.
TEST(MessageCatalogueTest, FirstRequestsFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::future<const char16_t*>> answers;
    for (int i = 0; i < kThreads; ++i) {
        answers.push_back(std::async(std::launch::async, [&ready, &go] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            const Error error = MakeFileError(FileErrorCode::ReadFailed, kSite);
            if (error.Message() != u"Error occurred while reading the file.") return static_cast<const char16_t*>(nullptr);
            return GetMessageText(MessageKey::ReadFailed);
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (ready.load() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    go.store(true);
    std::vector<const char16_t*> texts;
    for (auto& answer : answers) {
        if (answer.wait_until(deadline) != std::future_status::ready) {
            // A deadlock: the threads can never be joined.
            std::fprintf(stderr, "the first load did not finish within the bound\n");
            std::_Exit(1);
        }
        texts.push_back(answer.get());
    }
    ASSERT_NE(texts[0], nullptr);
    for (const char16_t* text : texts) EXPECT_EQ(text, texts[0]);
}

// Readers of other resources share the archive with the catalogue's first
// load; each gets its own whole copy.
TEST(MessageCatalogueTest, ResourcesReadFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kReads = 20;
    std::atomic<bool> go{false};
    std::vector<std::future<int>> answers;
    for (int i = 0; i < kThreads; ++i) {
        answers.push_back(std::async(std::launch::async, [&go] {
            while (!go.load()) std::this_thread::yield();
            int good = 0;
            for (int read = 0; read < kReads; ++read) {
                std::uint32_t size = 0;
                void* buffer = ReadResource(kMessageCatalogueName, &size);
                if (buffer != nullptr && IsMessageCatalogue(buffer, size)) ++good;
                std::free(buffer);
            }
            return good;
        }));
    }
    go.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (auto& answer : answers) {
        if (answer.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "the readers did not finish within the bound\n");
            std::_Exit(1);
        }
        EXPECT_EQ(answer.get(), kReads);
    }
    EXPECT_NE(GetMessageText(MessageKey::VendorName), nullptr);
}

TEST(MessageCatalogueTest, TheArchiveIsOpenedOnceAndShared) {
    si_dir* archive = GetResourceZip();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(GetResourceZip(), archive);

    std::uint32_t size = 0;
    void* buffer = ReadResource(kMessageCatalogueName, &size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(IsMessageCatalogue(buffer, size));
    std::free(buffer);
    size = 7;
    EXPECT_EQ(ReadResource("no-such-resource", &size), nullptr);
    EXPECT_EQ(size, 7u);
}

}  // namespace
}  // namespace Common
