#ifndef CORE_FILE_ZIPFILE_CLASSES_H
#define CORE_FILE_ZIPFILE_CLASSES_H

// The zip reader's classes, shared by the sources of core/file/zipfile_*.
// Users go through zipfile.h and the file interfaces.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/file/zipfile.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"

// The source path of every error of the zip reader; each raise site has its
// own fixed line, unique across these sources.
constexpr char kZipSource[] = "core/file/zipfile";

// A file error with its catalogue message, raised in the zip reader.
inline Common::Error ZipError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    return Common::MakeFileError(code, Common::MakeErrorLocation(kZipSource, function, line));
}

// 0x40001 "Error occurred while reading the file." with the source's error as
// its reason; the source's error goes back to success, so that the next
// member can still be read.
Common::Error ZipReadError(file_object& source, const char* function, std::uint32_t line);

// Little-endian fields of the archive records.
inline std::uint16_t ZipU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t ZipU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// The fields of a central-directory entry that the reader uses.
namespace ZipCentral {
constexpr std::uint32_t kFixedSize = 46;
inline std::uint16_t Method(const std::uint8_t* entry) { return ZipU16(entry + 10); }
inline std::uint32_t Crc(const std::uint8_t* entry) { return ZipU32(entry + 16); }
inline std::uint32_t CompressedSize(const std::uint8_t* entry) { return ZipU32(entry + 20); }
inline std::uint32_t UncompressedSize(const std::uint8_t* entry) { return ZipU32(entry + 24); }
inline std::uint16_t NameLength(const std::uint8_t* entry) { return ZipU16(entry + 28); }
inline std::uint32_t LocalHeaderOffset(const std::uint8_t* entry) { return ZipU32(entry + 42); }
inline const std::uint8_t* Name(const std::uint8_t* entry) { return entry + kFixedSize; }
// The entry's whole length, name, extra field and comment included.
inline std::uint64_t Length(const std::uint8_t* entry) {
    return std::uint64_t{kFixedSize} + ZipU16(entry + 28) + ZipU16(entry + 30) + ZipU16(entry + 32);
}
}  // namespace ZipCentral

// What the directory, its copies and every member file share.
struct zip_file_state {
    std::unique_ptr<ri_file> source;
    std::uint64_t base = 0;  // the file offset of the archive's first byte
    std::uint32_t count = 0;
    std::uint32_t directory_size = 0;
    // The whole central directory. Opening checks that count entries lie in
    // it whole, so walking by the entries' length fields stays inside.
    std::unique_ptr<std::uint8_t[]> directory;
    // Serialises every seek and read of source.
    Common::RecursiveMutex mutex;

    // True when entry is the start of the entry that lies remaining entries
    // from the end of the directory.
    bool Holds(const std::uint8_t* entry, std::uint32_t remaining) const;
};

// Finds the end record of the archive held by source: its offset, or 0 with
// error set.
std::uint64_t SearchCentralDir(ri_file& source, Common::Error& error);

// Reads the end record and the central directory into state, whose source
// is set; the error when the archive cannot be used.
Common::Error ReadCentralDirectory(zip_file_state& state);

class zip_file_impl final : public si_dir {
public:
    // Opens the archive held by source; the stored error tells whether it
    // could be.
    explicit zip_file_impl(std::unique_ptr<ri_file> source);
    // Another view of the same state.
    explicit zip_file_impl(std::shared_ptr<zip_file_state> state);

    i_file* OpenI(const char16_t* name, bool lock_ranges) override;
    i_file* OpenI(iterator* entry, bool lock_ranges) override;
    i_file* OpenI(file_identifier* id, bool lock_ranges) override;
    i_dir* OpenDir(const char16_t* name) override;
    i_dir* OpenDir(iterator* entry) override;
    i_dir* OpenDir(file_identifier* id) override;
    i_dir* OpenParentOf(const char16_t*& path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const char16_t* name) override;
    iterator* GetIterator(file_identifier* id) override;
    iterator* GetSelfIterator() override;
    std::uint32_t CompareDir(i_dir* other) override;
    std::int32_t CompareIdentifiers(file_identifier* a, file_identifier* b) override;

private:
    // A copy sharing the state, which takes over this directory's error.
    i_dir* OpenCopy();
    // A member file for the entry, or null with the error stored.
    i_file* OpenEntry(const std::uint8_t* entry);

    std::shared_ptr<zip_file_state> state_;
};

class zip_iterator final : public i_dir::iterator {
public:
    zip_iterator(std::shared_ptr<zip_file_state> state, const std::uint8_t* entry,
                 std::uint32_t remaining);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    std::uint64_t GetSize() override;
    std::uint64_t GetAllocatedSize() override;
    std::uint32_t GetType() override;

    const std::shared_ptr<zip_file_state>& state() const { return state_; }
    const std::uint8_t* entry() const { return entry_; }
    std::uint32_t remaining() const { return remaining_; }
    const std::u16string& name() const { return name_; }

private:
    // Widens the current entry's name; may throw std::bad_alloc.
    void LoadName();

    // Keeps the directory buffer that entry_ points into.
    std::shared_ptr<zip_file_state> state_;
    const std::uint8_t* entry_;
    std::uint32_t remaining_;  // from the current entry to the end, itself included
    std::u16string name_;
};

class zip_identifier final : public file_identifier {
public:
    zip_identifier(const std::uint8_t* entry, std::uint32_t remaining)
        : entry_(entry), remaining_(remaining) {}
    file_identifier* Clone() const override;

    const std::uint8_t* entry() const { return entry_; }
    std::uint32_t remaining() const { return remaining_; }
    bool operator==(const zip_identifier& other) const {
        return entry_ == other.entry_ && remaining_ == other.remaining_;
    }

private:
    const std::uint8_t* entry_;
    std::uint32_t remaining_;
};

// True when the asked name names the member: ASCII letters compare without
// case, '\' in the asked name counts as '/', '\' in the member's name
// matches nothing.
bool ZipNameMatches(const char16_t* asked, const std::u16string& member);

// One member's uncompressed bytes, read from the shared source at its own
// data position.
class file_in_zip final : public si_file {
public:
    // Reads and checks the local header; a failure is stored, not thrown.
    file_in_zip(std::shared_ptr<zip_file_state> state, const std::uint8_t* entry);
    ~file_in_zip() override;
    file_in_zip(const file_in_zip&) = delete;
    file_in_zip& operator=(const file_in_zip&) = delete;

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override;
    std::uint64_t Rewind() override;
    std::uint64_t GetSize() override;

private:
    static constexpr std::uint32_t kInputSize = 32768;

    // Checks the local header and sets the data position; under the mutex.
    void ReadLocalHeader();
    // The inflated bytes for up to want bytes of output.
    std::uint64_t Inflate(void* buffer, std::uint32_t want);

    std::shared_ptr<zip_file_state> state_;
    const std::uint8_t* entry_;
    std::uint64_t local_header_offset_;
    std::uint64_t data_position_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t compressed_left_ = 0;
    std::uint32_t uncompressed_left_ = 0;
    std::uint32_t uncompressed_size_;
    // A deflated member's input and stream; the stream is live while both
    // are set.
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<z_stream> stream_;
};

#endif
