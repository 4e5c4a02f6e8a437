#ifndef TESTS_CORE_COMMON_CATALOGUE_TEST_SUPPORT_H
#define TESTS_CORE_COMMON_CATALOGUE_TEST_SUPPORT_H

// Catalogue bytes made by hand for the tests, so that each test can damage
// exactly the field it is about, and the texts the library's table holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/common/message_catalogue.h"

namespace CatalogueTesting {

// A catalogue of count entries: the given texts, the others empty. Offsets
// count from their own slots; texts are NUL-terminated UTF-16LE.
inline std::string MakeCatalogue(const std::map<std::uint32_t, std::u16string>& texts,
                                 std::uint32_t count = Common::kMessageCount) {
    const auto put = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    std::string bytes(8 + 4 * std::size_t{count}, '\0');
    put(bytes, 4, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t slot = 8 + 4 * std::size_t{i};
        put(bytes, slot, static_cast<std::uint32_t>(bytes.size() - slot));
        const auto found = texts.find(i);
        if (found != texts.end()) {
            for (char16_t unit : found->second) {
                bytes.push_back(static_cast<char>(unit & 0xFF));
                bytes.push_back(static_cast<char>(unit >> 8));
            }
        }
        bytes.append(2, '\0');
    }
    put(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

inline void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

inline std::size_t SlotOf(std::uint32_t index) { return 8 + 4 * std::size_t{index}; }

// A malloc copy of exactly the bytes, as the catalogue loader holds them: a
// read past its end is a heap overflow that AddressSanitizer reports.
inline void* MallocCopy(const std::string& bytes) {
    void* buffer = std::malloc(bytes.size());
    if (buffer != nullptr) std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

// The texts of the keys the library names (the library's message table).
struct KeyText {
    Common::MessageKey key;
    const char16_t* text;
};
constexpr KeyText kKeyTexts[] = {
    {Common::MessageKey::VendorName, u"Korvane"},
    {Common::MessageKey::XmlParseFailed, u"Failed to parse XML."},
    {Common::MessageKey::AccessDenied, u"Access to the file is denied."},
    {Common::MessageKey::AlreadyExists, u"The file (folder) already exists."},
    {Common::MessageKey::BackupFailed, u"Error occurred while backing up."},
    {Common::MessageKey::Canceled, u"Canceled."},
    {Common::MessageKey::FileChanged, u"The file has changed."},
    {Common::MessageKey::CopyFailed, u"Error occurred while copying the file."},
    {Common::MessageKey::FileCorrupted, u"The file is corrupted."},
    {Common::MessageKey::CreateFailed, u"Error occurred while creating the file."},
    {Common::MessageKey::DiskFull, u"The disk is full."},
    {Common::MessageKey::EndOfFile, u"The end of the file has been reached."},
    {Common::MessageKey::InvalidHandle, u"Invalid file handle."},
    {Common::MessageKey::InvalidUsage, u"Invalid usage."},
    {Common::MessageKey::LockFailed, u"Failed to lock the file."},
    {Common::MessageKey::CannotResolveName, u"Cannot resolve the file name."},
    {Common::MessageKey::FileNotFound, u"The specified file does not exist."},
    {Common::MessageKey::DriveNotReady, u"The drive is not ready."},
    {Common::MessageKey::OpenFailed, u"Error occurred while opening the file."},
    {Common::MessageKey::OutOfMemory, u"Not enough memory to complete the operation."},
    {Common::MessageKey::ReadOnly, u"The file is read-only."},
    {Common::MessageKey::ReadFailed, u"Error occurred while reading the file."},
    {Common::MessageKey::DeleteFailed, u"Error occurred while deleting the file."},
    {Common::MessageKey::RenameFailed, u"Error occurred while renaming the file."},
    {Common::MessageKey::RecoverFailed, u"Error occurred while recovering."},
    {Common::MessageKey::SecurityError, u"Security error occurred while opening the file for writing."},
    {Common::MessageKey::SeekFailed, u"Error occurred while searching in the file."},
    {Common::MessageKey::NotSupported, u"The operation is not supported."},
    {Common::MessageKey::UnsupportedFileType, u"Unsupported file type."},
    {Common::MessageKey::WriteFailed, u"Error occurred while writing the file."},
    {Common::MessageKey::StorageXmlParseFailed,
     u"Failed to parse XML received in response from network storage server."},
    {Common::MessageKey::MandatoryParameterExpected, u"Mandatory parameter is expected."},
    {Common::MessageKey::MandatoryMetadataAbsent, u"Mandatory network storage file metadata is absent."},
    {Common::MessageKey::MandatoryTagAbsent,
     u"Mandatory tag is absent in XML received in response from network storage server."},
};

// The text of the table for an index (empty for entries no key names).
inline std::u16string TableText(std::uint32_t index) {
    for (const KeyText& entry : kKeyTexts) {
        if (static_cast<std::uint32_t>(entry.key) == index) return entry.text;
    }
    return std::u16string();
}

}  // namespace CatalogueTesting

#endif
