// The library file as built: it carries the resource archive at its end, in
// a section that is not loaded, and the catalogue loads from it. The path of
// the built library comes in as ZOV_LIBRARY_FILE.
#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/common/message_catalogue_format.h"
#include "core/common/module_path.h"
#include "core/common/resource_archive.h"
#include "tests/core/common/catalogue_test_support.h"

namespace {

constexpr char kLibrary[] = ZOV_LIBRARY_FILE;
// The zip reader looks for the archive's end record in the last 65535 bytes
// of the file.
constexpr std::uint64_t kSearchWindow = 65535;
constexpr std::uint32_t kEndRecordSize = 22;

std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T At(const std::string& bytes, std::uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

TEST(LibraryCatalogueTest, TheArchiveEndsTheFileInASectionThatIsNotLoaded) {
    const std::string elf = ReadWhole(kLibrary);
    ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr)) << kLibrary;
    const auto header = At<Elf64_Ehdr>(elf, 0);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(header.e_shentsize, sizeof(Elf64_Shdr));
    ASSERT_LE(header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), elf.size());
    const auto names = At<Elf64_Shdr>(elf, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));

    bool found = false;
    Elf64_Shdr zip{};
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        const auto section = At<Elf64_Shdr>(elf, header.e_shoff + i * sizeof(Elf64_Shdr));
        ASSERT_LT(section.sh_name, names.sh_size);
        if (std::strcmp(elf.c_str() + names.sh_offset + section.sh_name, ".zip") == 0) {
            EXPECT_FALSE(found) << "one .zip section";
            found = true;
            zip = section;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(zip.sh_type, static_cast<Elf64_Word>(SHT_PROGBITS));
    EXPECT_EQ(zip.sh_flags & (SHF_ALLOC | SHF_WRITE), 0u) << "neither loaded nor writable";
    ASSERT_GE(zip.sh_size, kEndRecordSize);
    ASSERT_LE(zip.sh_offset + zip.sh_size, elf.size());
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        const auto segment = At<Elf64_Phdr>(elf, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type != PT_LOAD) continue;
        EXPECT_TRUE(zip.sh_offset >= segment.p_offset + segment.p_filesz ||
                    zip.sh_offset + zip.sh_size <= segment.p_offset)
            << "no loaded segment covers the archive";
    }

    // The archive has no comment: its end record closes the section.
    const std::uint64_t end_record = zip.sh_offset + zip.sh_size - kEndRecordSize;
    EXPECT_EQ(At<std::uint32_t>(elf, end_record), 0x06054b50u);
    EXPECT_LE(elf.size() - end_record, kSearchWindow)
        << "the archive's end record lies " << elf.size() - end_record
        << " bytes from the end of the file, beyond the reader's search";
    // Offsets count from the archive's own start: its central directory
    // lies where the end record says, counted from the section.
    const auto directory_size = At<std::uint32_t>(elf, end_record + 12);
    const auto directory_offset = At<std::uint32_t>(elf, end_record + 16);
    EXPECT_EQ(std::uint64_t{directory_offset} + directory_size, end_record - zip.sh_offset);
    EXPECT_EQ(At<std::uint32_t>(elf, zip.sh_offset), 0x04034b50u) << "the section starts the archive";
}

TEST(LibraryCatalogueTest, TheCatalogueLoadsFromTheLibraryFile) {
    const std::u16string library = Common::WidenModulePath(kLibrary);
    const std::u16string sibling = Common::ResourceSiblingPath(library);
    ASSERT_NE(access(std::string(sibling.begin(), sibling.end()).c_str(), F_OK), 0)
        << "a sibling would be read instead of the file itself";

    const std::unique_ptr<si_dir> archive = Common::OpenResourceZip(library.c_str());
    ASSERT_NE(archive, nullptr);
    std::uint32_t size = 0;
    void* buffer = Common::ReadResourceForLocale(archive.get(), Common::kMessageCatalogueName, nullptr, &size);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(Common::IsMessageCatalogue(buffer, size));
    for (std::uint32_t i = 0; i < Common::kMessageCount; ++i) {
        const char16_t* text = Common::CatalogueEntryText(buffer, size, i);
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(std::u16string(text), CatalogueTesting::TableText(i)) << i;
    }

    // Adopted as the loader adopts it, its texts reach the library's errors.
    ASSERT_TRUE(Common::AdoptMessageCatalogue(buffer, size));
    const Common::Error error = Common::MakeFileError(
        Common::FileErrorCode::AccessDenied,
        Common::MakeErrorLocation("tests/exports/library_catalogue", "Test", 1));
    EXPECT_EQ(error.Message(), u"Access to the file is denied.");
}

}  // namespace
