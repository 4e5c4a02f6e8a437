// ICU's file-mapping hook over the resource archive: which paths name which
// members, the size rule, and the record it fills and clears. The archive
// beside this binary is written at build time (icu_data_archive.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/common/resource_archive.h"
#include "core/file/unix/icu_data_hook.h"
#include "tests/core/file/unix/icu_data_archive.h"

namespace {

using icu_data_hook::data_memory;

// A record no call has filled, with values a call must not leave behind.
data_memory Untouched() {
    static int marker;
    return data_memory{&marker, &marker, &marker, 7};
}

void ExpectUntouched(const data_memory& memory) {
    const data_memory expected = Untouched();
    EXPECT_EQ(memory.header, expected.header);
    EXPECT_EQ(memory.mapped_address, expected.mapped_address);
    EXPECT_EQ(memory.map_handle, expected.map_handle);
    EXPECT_EQ(memory.length, expected.length);
}

TEST(IcuDataHookTest, PathsOfThePackageNameArchiveMembers) {
    const struct {
        const char* path;
        const char* name;  // null: no member
    } kCases[] = {
        {"./icudt38l/exact.res", "exact.res"},
        {"./icudt38l/coll/root.res", "coll_root.res"},
        {"./icudt38l/a/b/c.res", "a_b_c.res"},
        {"./icudt38l.dat", "icudt38l.dat"},
        {"./icudt38l/", nullptr},
        {"./icudt38l", nullptr},
        {"./icudt38l.datx", nullptr},
        {"./icudt72l/exact.res", nullptr},
        {"/usr/share/icu/icudt38l/exact.res", nullptr},
        {"/usr/share/icu/icudt38l.dat", nullptr},
        {"icudt38l/exact.res", nullptr},
        {"icudt38l.dat", nullptr},
        {".//icudt38l/exact.res", nullptr},
        {"", nullptr},
    };
    for (const auto& c : kCases) {
        std::string name = "unchanged";
        EXPECT_EQ(icu_data_hook::ItemName(c.path, name), c.name != nullptr) << c.path;
        if (c.name != nullptr) {
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
    std::string name;
    EXPECT_FALSE(icu_data_hook::ItemName(nullptr, name));
}

// What the hook asks its reader for, and the answer it gets back.
std::vector<std::string> g_asked;
std::uint32_t g_answer_size = 0;
std::size_t g_answer_bytes = 0;

void* RecordingReader(const char* name, std::uint32_t* size) {
    g_asked.push_back(name);
    if (g_answer_bytes == 0) return nullptr;
    void* buffer = std::malloc(g_answer_bytes);
    std::memset(buffer, 'x', g_answer_bytes);
    *size = g_answer_size;
    return buffer;
}

void Answer(std::uint32_t size, std::size_t bytes) {
    g_asked.clear();
    g_answer_size = size;
    g_answer_bytes = bytes;
}

TEST(IcuDataHookTest, PathsOutsideThePackageNeverReachTheArchive) {
    for (const char* path : {static_cast<const char*>(nullptr), "/usr/share/icu/icudt38l/exact.res",
                             "/usr/share/icu/icudt38l.dat", "icudt38l/exact.res", "./icudt38l/"}) {
        Answer(24, 24);
        data_memory memory = Untouched();
        EXPECT_FALSE(icu_data_hook::MapItem(&memory, path, &RecordingReader)) << (path ? path : "null");
        EXPECT_TRUE(g_asked.empty());
        ExpectUntouched(memory);
    }
    // Each path of the package asks for its member once.
    Answer(24, 24);
    data_memory memory = Untouched();
    ASSERT_TRUE(icu_data_hook::MapItem(&memory, "./icudt38l/coll/root.res", &RecordingReader));
    EXPECT_EQ(g_asked, std::vector<std::string>({"coll_root.res"}));
    icu_data_hook::uprv_unmapFile(&memory);
}

TEST(IcuDataHookTest, ItemsFrom24BytesUpToTheSigned32BitRangeAreTaken) {
    const struct {
        std::uint32_t size;  // as the reader tells it
        std::size_t bytes;   // as allocated (0: nothing read)
        bool taken;
    } kCases[] = {
        {0, 0, false},
        {1, 1, false},
        {23, 23, false},
        {24, 24, true},
        {25, 25, true},
        // The hook looks only at the size, never at the bytes.
        {static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()), 24, true},
        {static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) + 1u, 24, false},
        {std::numeric_limits<std::uint32_t>::max(), 24, false},
    };
    for (const auto& c : kCases) {
        Answer(c.size, c.bytes);
        data_memory memory = Untouched();
        // A refused buffer is freed: the leak check of the sanitizer build
        // sees one that is not.
        ASSERT_EQ(icu_data_hook::MapItem(&memory, "./icudt38l/exact.res", &RecordingReader), c.taken)
            << c.size;
        if (!c.taken) {
            ExpectUntouched(memory);
            continue;
        }
        EXPECT_NE(memory.map_handle, nullptr);
        EXPECT_EQ(memory.header, memory.map_handle);
        EXPECT_EQ(memory.mapped_address, memory.map_handle);
        EXPECT_EQ(memory.length, static_cast<std::int32_t>(c.size));
        icu_data_hook::uprv_unmapFile(&memory);
    }
}

TEST(IcuDataHookTest, ANullRecordIsRefused) {
    Answer(24, 24);
    EXPECT_FALSE(icu_data_hook::MapItem(nullptr, "./icudt38l/exact.res", &RecordingReader));
    EXPECT_TRUE(g_asked.empty());
}

// The items of the archive beside this binary, read through the process's
// resource archive and its preferred locales (pt_BR, pt).
TEST(IcuDataHookTest, ItemsAreReadWholeFromTheSiblingArchive) {
    ASSERT_NE(Common::GetResourceZip(), nullptr) << "no archive beside the test binary";
    using namespace IcuDataTesting;
    const struct {
        const char* path;
        const std::string* item;  // null: refused
    } kCases[] = {
        {"./icudt38l/exact.res", &SmallestItem()},
        {"./icudt38l/short.res", nullptr},
        {"./icudt38l/empty.res", nullptr},
        {"./icudt38l/missing.res", nullptr},
        {"./icudt38l/coll/root.res", &FlatItem()},
        {"./icudt38l.dat", &PackageItem()},
        {"./icudt38l/names.res", &LocalizedItem()},
        {"icudt38l.dat", nullptr},
        {"/nowhere/icudt38l/exact.res", nullptr},
    };
    for (const auto& c : kCases) {
        data_memory memory = Untouched();
        const bool taken = icu_data_hook::uprv_mapFile(&memory, c.path);
        EXPECT_EQ(taken, c.item != nullptr) << c.path;
        if (!taken) {
            ExpectUntouched(memory);
            continue;
        }
        ASSERT_EQ(memory.length, static_cast<std::int32_t>(c.item->size())) << c.path;
        EXPECT_EQ(std::string(static_cast<const char*>(memory.header), c.item->size()), *c.item) << c.path;
        EXPECT_EQ(memory.mapped_address, memory.header);
        EXPECT_EQ(memory.map_handle, memory.header);
        icu_data_hook::uprv_unmapFile(&memory);
        EXPECT_EQ(memory.header, nullptr);
        EXPECT_EQ(memory.mapped_address, nullptr);
        EXPECT_EQ(memory.map_handle, nullptr);
        EXPECT_EQ(memory.length, 0);
    }
}

TEST(IcuDataHookTest, UnmappingARecordWithoutBufferChangesNothing) {
    icu_data_hook::uprv_unmapFile(nullptr);
    static int marker;
    data_memory empty{&marker, &marker, nullptr, 24};
    icu_data_hook::uprv_unmapFile(&empty);
    EXPECT_EQ(empty.header, &marker);
    EXPECT_EQ(empty.mapped_address, &marker);
    EXPECT_EQ(empty.map_handle, nullptr);
    EXPECT_EQ(empty.length, 24);
}

}  // namespace
