/*
 * Tests of the zip archive reader that OpenZipArchive opens over an in-memory source built with
 * BuildZip. They cover members read back whole, errors and their locations when headers, data or
 * the source fail, archives refused at open, name matching, iteration order and identifiers, the
 * flat directory view, and an archive carried inside a larger local file. Many cases patch one
 * field through the offsets BuildZip returns. Such cases create a fresh MemoryTree, so that each
 * archive.zip holds the bytes just built.
 */
#include "core/file/zipfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/file/unix/posixsp.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/file/zip_builder.h"
#include "tests/core/file/zip_test_support.h"
#include "tests/support/memory_tree.h"

namespace {

using namespace ZipTesting;
using ZovTesting::Call;
using ZovTesting::MemoryTree;

constexpr Common::ErrorCode kReadFailed = 0x40001;
constexpr Common::ErrorCode kEndOfFile = 0x40002;
constexpr Common::ErrorCode kCorrupted = 0x4000d;
constexpr Common::ErrorCode kNotSupported = 0x4000e;
constexpr Common::ErrorCode kOpenFailed = 0x40007;
constexpr Common::ErrorCode kNotFound = 0x40011;
// The file recorded in the location of errors the reader raises itself; errors passed up from the
// source carry other files.
constexpr char kZipSource[] = "core/file/zipfile";

// Gives an empty string when the location has no function, so comparisons never meet a null
// pointer.
std::string FunctionOf(const Common::Error& error) {
    const char* function = error.Location().function;
    return function != nullptr ? function : "";
}

std::string FileOf(const Common::Error& error) {
    const char* file = error.Location().file;
    return file != nullptr ? file : "";
}

// Widens each byte on its own to one UTF-16 unit, as Latin-1 would, so a multi-byte UTF-8 name
// becomes several units.
std::u16string Wide(const std::string& bytes) {
    std::u16string wide;
    for (unsigned char byte : bytes) wide.push_back(byte);
    return wide;
}

class ZipArchiveTest : public ::testing::Test {
protected:
    // Each call adds archive.zip to tree_ again, so tests that open several archives replace tree_
    // first.
    std::unique_ptr<si_dir> Open(const std::string& bytes) {
        return OpenZipArchive(MemorySource(*tree_, bytes));
    }

    std::shared_ptr<MemoryTree> tree_ = MemoryTree::Create();
};

// ---- reading members

TEST_F(ZipArchiveTest, StoredAndDeflatedMembersReadBackWhole) {
    const std::string big = PatternBytes(200000, 1);
    // Large enough that its compressed bytes take several input blocks.
    ASSERT_GT(Deflate(big).size(), 2u * 32768u);
    // Covers both methods, the same big data stored and deflated, and empty members of each
    // method, whose reads deliver nothing and must still end with no error.
    const std::vector<ZipMember> members = {
        {"stored.txt", "hello, stored world", kStored},
        {"big.bin", big, kDeflated},
        {"big-stored.bin", big, kStored},
        {"empty", "", kStored},
        {"empty-deflated", "", kDeflated},
    };
    std::unique_ptr<si_dir> archive = Open(BuildZip(members).bytes);
    ASSERT_NE(archive, nullptr);
    // Pieces of 7 bytes force many small reads; 1 << 20 takes each member in one read, followed by
    // the empty one.
    for (std::uint64_t piece : {std::uint64_t{7}, std::uint64_t{4096}, std::uint64_t{1} << 20}) {
        for (const ZipMember& member : members) {
            SCOPED_TRACE(member.name + " in pieces of " + std::to_string(piece));
            const MemberRead read = ReadMember(*archive, Wide(member.name).c_str(), piece);
            // On failure the message prints the whole error, not just its code.
            EXPECT_EQ(read.error.Code(), 0u) << Common::ErrorToString(read.error);
            EXPECT_TRUE(read.data == member.data);
            EXPECT_EQ(read.data.size(), member.data.size());
        }
    }
}

TEST_F(ZipArchiveTest, MemberAnswersItsSizeAndDoesNotRewind) {
    std::unique_ptr<si_dir> archive = Open(BuildZip({{"a", "abcdef", kDeflated}}).bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_file> file(archive->OpenI(u"a", false));
    ASSERT_NE(file, nullptr);
    // dynamic_cast to a reference throws std::bad_cast if the member is not a sized_file, which
    // fails the test.
    auto& sized = dynamic_cast<sized_file&>(*file);
    EXPECT_EQ(sized.GetSize(), 6u);
    // Rewind is refused: it returns 0 and leaves a not-supported error located in the reader's
    // Rewind.
    EXPECT_EQ(sized.Rewind(), 0u);
    EXPECT_EQ(file->last_error().Code(), kNotSupported);
    EXPECT_EQ(FunctionOf(file->last_error()), "Rewind");
    EXPECT_EQ(FileOf(file->last_error()), kZipSource);
}

// BuildZip records offsets from behind the 3000 leading bytes, so the members read back only when
// the reader takes those offsets from where the archive begins, not from the start of the file.
TEST_F(ZipArchiveTest, ArchiveInsideOtherDataOpensWithOffsetsFromItsOwnStart) {
    ZipLayout layout;
    layout.leading = std::string(3000, 'L');
    layout.trailing = std::string(2576, 'T');
    std::unique_ptr<si_dir> archive =
        Open(BuildZip({{"one", "first member", kStored}, {"two", PatternBytes(5000, 2)}}, layout).bytes);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ReadMember(*archive, u"one").data, "first member");
    EXPECT_EQ(ReadMember(*archive, u"two").data, PatternBytes(5000, 2));
}

// The end record is searched in the last 65535 bytes: behind it, comment
// and other data may take up to 65513 bytes.
TEST_F(ZipArchiveTest, EndRecordIsFoundUpToTheSearchLimit) {
    struct Case {
        std::size_t comment;
        std::size_t trailing;
        bool opens;
    } const cases[] = {
        {0, 0, true},         {5, 0, true},        {0, 1, true},      {0, 1019, true},
        {0, 1020, true},      {0, 1021, true},     {0, 2041, true},   {0, 65513, true},
        {13, 65500, true},    {0, 65514, false},   {13, 65501, false}, {0, 100000, false},
    };
    // The 22-byte end record sits comment + trailing bytes before the end of the file. 13 + 65500
    // = 65513 still opens, while 13 + 65501 = 65514 does not, checking both sides of the limit.
    for (const Case& c : cases) {
        SCOPED_TRACE("comment " + std::to_string(c.comment) + ", trailing " + std::to_string(c.trailing));
        ZipLayout layout;
        layout.comment = std::string(c.comment, 'c');
        layout.trailing = PatternBytes(c.trailing, 3);
        // A fresh tree for each case, so archive.zip is the one just built.
        tree_ = MemoryTree::Create();
        std::unique_ptr<si_dir> archive = Open(BuildZip({{"m", "member data"}}, layout).bytes);
        EXPECT_EQ(archive != nullptr, c.opens);
        if (archive != nullptr) {
            EXPECT_EQ(ReadMember(*archive, u"m").data, "member data");
        }
    }
}

TEST_F(ZipArchiveTest, LocalExtraFieldAndSizesBehindTheDataAreHonoured) {
    // The local extra field is 17 bytes against 2 in the central entry, so the data is found only
    // by using the local header's own lengths.
    ZipMember extra{"extra", "bytes behind a local extra field", kDeflated};
    extra.local_extra = std::string(17, 'x');
    extra.central_extra = "yy";
    extra.central_comment = "a comment";
    ZipMember descriptor{"descriptor", PatternBytes(70000, 4), kDeflated};
    // Bit 3: zeros in the local header, with the real CRC-32 and sizes in a descriptor after the
    // deflated data.
    descriptor.flags = 8;
    // 'last' follows the descriptor, so its local header lies 16 bytes after the end of that
    // member's data.
    std::unique_ptr<si_dir> archive = Open(BuildZip({extra, descriptor, {"last", "z", kStored}}).bytes);
    ASSERT_NE(archive, nullptr);
    for (const ZipMember* member : {&extra, &descriptor}) {
        const MemberRead read = ReadMember(*archive, Wide(member->name).c_str());
        EXPECT_EQ(read.error.Code(), 0u) << member->name;
        EXPECT_TRUE(read.data == member->data) << member->name;
    }
    EXPECT_EQ(ReadMember(*archive, u"last").data, "z");
}

// ---- the CRC-32 and data that ends early

TEST_F(ZipArchiveTest, CrcIsCheckedByTheReadAfterTheLastByte) {
    for (std::uint16_t method : {kStored, kDeflated}) {
        for (bool damaged : {false, true}) {
            SCOPED_TRACE("method " + std::to_string(method) + (damaged ? ", wrong CRC" : ", right CRC"));
            const std::string data = PatternBytes(10000, 5);
            ZipImage image = BuildZip({{"m", data, method}});
            if (damaged) {
                // Flipping the lowest bit gives a value that cannot match. Both copies change, so
                // the local header still agrees with the central entry and only the data
                // disagrees.
                const std::uint32_t wrong = Crc32(data) ^ 1;
                PutU32(image.bytes, image.central[0] + 16, wrong);
                PutU32(image.bytes, image.local[0] + 14, wrong);
            }
            tree_ = MemoryTree::Create();
            std::unique_ptr<si_dir> archive = Open(image.bytes);
            ASSERT_NE(archive, nullptr);
            std::unique_ptr<i_file> file(archive->OpenI(u"m", false));
            ASSERT_NE(file, nullptr);
            // A reader that stops at the size sees no difference.
            std::string all(data.size(), '\0');
            std::uint64_t done = 0;
            // Asking for exactly the declared size delivers all of it, with no error yet.
            file->Read(&all[0], all.size(), &done);
            EXPECT_EQ(done, data.size());
            EXPECT_TRUE(all == data);
            EXPECT_FALSE(file->failed());

            char more[16];
            // The read past the end delivers nothing, and only then is the CRC-32 compared.
            file->Read(more, sizeof(more), &done);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(file->last_error().Code(), damaged ? kCorrupted : 0u);
            if (damaged) {
                EXPECT_EQ(FunctionOf(file->last_error()), "Read");
            }
            // The error stays for every later read.
            file->Read(more, sizeof(more), &done);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(file->last_error().Code(), damaged ? kCorrupted : 0u);
        }
    }
}

TEST_F(ZipArchiveTest, DataEndingBeforeTheDeclaredSizeGivesItsBytesThenCorrupted) {
    const std::string data = PatternBytes(50000, 6);
    const std::string missing = "bytes the member does not hold";
    // The declared size and CRC-32 are those of data + missing.
    ZipMember deflated{"deflated", data + missing, kDeflated, Deflate(data)};
    // For the stored member, the compressed size written is that of data while the uncompressed
    // size includes missing. The deflated stream ends after 50000 output bytes, against 50030
    // declared.
    ZipMember stored{"stored", data + missing, kStored, data};
    std::unique_ptr<si_dir> archive = Open(BuildZip({deflated, stored}).bytes);
    ASSERT_NE(archive, nullptr);
    for (const char16_t* name : {u"deflated", u"stored"}) {
        const MemberRead read = ReadMember(*archive, name, 4096);
        // Every byte that is there comes out before the error, for both methods.
        EXPECT_TRUE(read.data == data);
        EXPECT_EQ(read.error.Code(), kCorrupted);
        EXPECT_EQ(FunctionOf(read.error), "Read");
    }
}

TEST_F(ZipArchiveTest, DamagedDeflateStreamIsCorrupted) {
    std::string broken = Deflate(PatternBytes(5000, 7));
    broken[0] = '\xff';  // a block type that does not exist
    std::unique_ptr<si_dir> archive =
        Open(BuildZip({{"m", PatternBytes(5000, 7), kDeflated, broken}}).bytes);
    ASSERT_NE(archive, nullptr);
    const MemberRead read = ReadMember(*archive, u"m");
    // The damage shows as corrupted data, not as a failed read of the source.
    EXPECT_EQ(read.error.Code(), kCorrupted);
}

TEST_F(ZipArchiveTest, OtherCompressionMethodsFailEveryRead) {
    std::unique_ptr<si_dir> archive =
        Open(BuildZip({{"bz", "anything", 12, std::string("BZh91AY&SY")}}).bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_file> file(archive->OpenI(u"bz", false));
    ASSERT_NE(file, nullptr);
    // The error is already set right after opening, while the local header was read, and each read
    // repeats it.
    EXPECT_EQ(file->last_error().Code(), kNotSupported);
    for (int i = 0; i < 2; ++i) {
        char buffer[8];
        std::uint64_t done = 1;
        file->Read(buffer, sizeof(buffer), &done);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file->last_error().Code(), kNotSupported);
        EXPECT_EQ(FunctionOf(file->last_error()), "ReadLocalHeader");
    }
    // Rewind keeps the error the file holds.
    dynamic_cast<sized_file&>(*file).Rewind();
    EXPECT_EQ(FunctionOf(file->last_error()), "ReadLocalHeader");
}

TEST_F(ZipArchiveTest, BadLocalHeaderIsStoredInTheOpenedFile) {
    struct Case {
        const char* what;
        std::uint64_t offset;  // in the local header
        std::uint32_t value;
        bool wide;
    } const cases[] = {
        {"signature", 0, 0x04034b51, true},
        {"method", 8, kStored, false},
        {"CRC-32", 14, 0x12345678, true},
        {"compressed size", 18, 3, true},
        {"uncompressed size", 22, 4, true},
    };
    // Each case damages one local header field of member m: its signature, its method (deflated
    // turned to stored), its CRC-32 or one of its sizes. Opening still returns a file, and the
    // file holds the error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipImage image = BuildZip({{"m", "some member data"}, {"n", "next"}});
        if (c.wide)
            PutU32(image.bytes, image.local[0] + c.offset, c.value);
        else
            PutU16(image.bytes, image.local[0] + c.offset, static_cast<std::uint16_t>(c.value));
        tree_ = MemoryTree::Create();
        std::unique_ptr<si_dir> archive = Open(image.bytes);
        ASSERT_NE(archive, nullptr);
        std::unique_ptr<i_file> file(archive->OpenI(u"m", false));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->last_error().Code(), kCorrupted);
        EXPECT_EQ(FunctionOf(file->last_error()), "ReadLocalHeader");
        EXPECT_EQ(FileOf(file->last_error()), kZipSource);
        // Reading the damaged file gives the same corrupted error and no data.
        EXPECT_EQ(ReadToEnd(*file, 64).error.Code(), kCorrupted);
        // The damage is the member's own.
        EXPECT_EQ(ReadMember(*archive, u"n").data, "next");
    }
}

TEST_F(ZipArchiveTest, LocalHeaderBeyondTheFileIsAReadFailure) {
    ZipImage image = BuildZip({{"m", "data"}});
    // central[0] + 42 is the local header offset; 0x7FFFFFF0 points far beyond the end of this
    // small archive.
    PutU32(image.bytes, image.central[0] + 42, 0x7FFFFFF0);
    std::unique_ptr<si_dir> archive = Open(image.bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_file> file(archive->OpenI(u"m", false));
    ASSERT_NE(file, nullptr);
    // The failure is reported as a failed read, with the source's own error as its cause.
    EXPECT_EQ(file->last_error().Code(), kReadFailed);
    EXPECT_EQ(FunctionOf(file->last_error()), "ReadLocalHeader");
    // The short read of the source, with the site of the interface's read.
    const Common::Error cause = file->last_error().Cause();
    EXPECT_EQ(cause.Code(), kEndOfFile);
    EXPECT_EQ(FileOf(cause), "core/include/file/file");
}

// ---- failures of the source

TEST_F(ZipArchiveTest, FailedReadsOfTheSourceCarryTheirReasonAndSpareOtherMembers) {
    std::unique_ptr<si_dir> archive =
        Open(BuildZip({{"s", "stored bytes", kStored}, {"d", PatternBytes(3000, 8)}}).bytes);
    ASSERT_NE(archive, nullptr);
    constexpr Common::ErrorCode kDriveNotReady = 0x4000b;

    // While the local header is read.
    tree_->FailNext(Call::Read, kDriveNotReady);
    std::unique_ptr<i_file> header_failed(archive->OpenI(u"s", false));
    ASSERT_NE(header_failed, nullptr);
    EXPECT_EQ(header_failed->last_error().Code(), kReadFailed);
    EXPECT_EQ(FunctionOf(header_failed->last_error()), "ReadLocalHeader");
    // The source's reason survives as the cause beneath the reader's read failure.
    EXPECT_EQ(header_failed->last_error().Cause().Code(), kDriveNotReady);

    // While the data is read, stored and deflated.
    for (const char16_t* name : {u"s", u"d"}) {
        std::unique_ptr<i_file> file(archive->OpenI(name, false));
        ASSERT_NE(file, nullptr);
        ASSERT_FALSE(file->failed());
        tree_->FailNext(Call::Read, kDriveNotReady);
        // Opening has already read the header, so the failure lands on the first data read, which
        // delivers no bytes.
        const MemberRead read = ReadToEnd(*file, 100);
        EXPECT_EQ(read.data, "");
        EXPECT_EQ(read.error.Code(), kReadFailed);
        EXPECT_EQ(FunctionOf(read.error), "Read");
        EXPECT_EQ(read.error.Cause().Code(), kDriveNotReady);
    }
    // The source's error was taken out: it still serves every member.
    EXPECT_EQ(ReadMember(*archive, u"s").data, "stored bytes");
    EXPECT_EQ(ReadMember(*archive, u"d").data, PatternBytes(3000, 8));
}

// Forwards to a source and fails one chosen read.
class FailingReadSource final : public ri_file {
public:
    // Reads are counted from 0, and only the one whose index is failing_read is made to fail here.
    // While failed() is set, a read delivers nothing.
    FailingReadSource(std::unique_ptr<ri_file> inner, int failing_read)
        : inner_(std::move(inner)), failing_read_(failing_read) {}

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        if (failed()) return;
        if (reads_++ == failing_read_) {
            last_error() = Common::MakeFileError(0x4000b, Common::MakeErrorLocation("tests", "Read", 1));
            return;
        }
        inner_->Read(buffer, size, done);
        // The inner error is moved into this source, because the reader sees only this object.
        if (inner_->failed()) last_error() = Common::Error::TakeError(inner_->last_error());
    }
    // Seeks pass straight through and are not counted.
    std::uint64_t Seek(std::int64_t offset) override { return inner_->Seek(offset); }
    std::uint64_t SeekRelative(std::int64_t delta) override { return inner_->SeekRelative(delta); }
    std::uint64_t SeekEnd(std::int64_t offset) override { return inner_->SeekEnd(offset); }

private:
    std::unique_ptr<ri_file> inner_;
    int failing_read_;
    int reads_ = 0;
};

TEST_F(ZipArchiveTest, FailedReadWhileOpeningGivesNoArchive) {
    const std::string bytes = BuildZip({{"m", "data"}}).bytes;
    // A small archive is opened with three reads: the search, the end
    // record, the directory.
    for (int failing_read = 0; failing_read <= 3; ++failing_read) {
        SCOPED_TRACE(failing_read);
        tree_ = MemoryTree::Create();
        std::unique_ptr<si_dir> archive = OpenZipArchive(
            std::make_unique<FailingReadSource>(MemorySource(*tree_, bytes), failing_read));
        // Only index 3, a read after the three used in opening, leaves the archive opened.
        EXPECT_EQ(archive != nullptr, failing_read == 3);
    }
    // A source that claims more bytes than it has: the search reads short.
    tree_ = MemoryTree::Create();
    std::unique_ptr<ri_file> source = MemorySource(*tree_, bytes);
    tree_->ReportSize(u"archive.zip", bytes.size() + 100);
    EXPECT_EQ(OpenZipArchive(std::move(source)), nullptr);
}

// ---- archives that are refused

TEST_F(ZipArchiveTest, WhatIsNoUsableArchiveGivesNull) {
    const ZipImage two = BuildZip({{"a", "1"}, {"b", "2"}});
    ZipLayout no_members;
    no_members.leading = "lead";  // so that the search reaches the record
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 18 bytes are fewer than an end record's 22; 23 bytes are enough but hold no signature; the
    // last case is an end record cut one byte short.
    std::vector<Case> cases = {
        {"empty file", ""},
        {"18 bytes", std::string(18, 'x')},
        {"23 bytes", std::string(23, 'x')},
        {"no end record", PatternBytes(5000, 9)},
        {"no members", BuildZip({}, no_members).bytes},
        {"21 bytes of an end record", two.bytes.substr(two.end, 21)},
    };
    // Copies the two-member image and overwrites one field, 16 bits unless wide is set.
    auto damaged = [&](const char* what, std::uint64_t at, std::uint32_t value, bool wide) {
        std::string bytes = two.bytes;
        if (wide)
            PutU32(bytes, at, value);
        else
            PutU16(bytes, at, static_cast<std::uint16_t>(value));
        cases.push_back({what, bytes});
    };
    // end + 4 and + 6 are the disk numbers; end + 8 is the count on this disk, so it differs from
    // the total at + 10.
    damaged("second disk", two.end + 4, 1, false);
    damaged("directory on another disk", two.end + 6, 1, false);
    damaged("entry counts differ", two.end + 8, 1, false);
    // A size one byte larger, or an offset one byte later, makes the directory reach into the end
    // record.
    damaged("directory reaches past the end record", two.end + 12,
            static_cast<std::uint32_t>(two.end - two.directory + 1), true);
    damaged("directory offset past the end record", two.end + 16,
            static_cast<std::uint32_t>(two.directory + 1), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree_ = MemoryTree::Create();
        EXPECT_EQ(Open(c.bytes), nullptr);
    }
}

// A 32-bit sum of directory offset and size wraps: the archive would seem to
// start before the file does.
TEST_F(ZipArchiveTest, DirectoryOffsetThatWrapsAroundIsRefused) {
    ZipImage image = BuildZip({{"m", "member data", kStored}});
    const auto size = static_cast<std::uint32_t>(image.end - image.directory);
    // size + (0x100000000 - size) is exactly 0x100000000, which is 0 when kept in 32 bits.
    PutU32(image.bytes, image.end + 16, static_cast<std::uint32_t>(0x100000000ull - size));
    EXPECT_EQ(Open(image.bytes), nullptr);
}

// An archive that is refused never reaches a walk; one that were accepted is
// walked whole here, so that the sanitizers see every read it makes.
void ExpectRefusedWithoutStrayReads(std::unique_ptr<si_dir> archive) {
    EXPECT_EQ(archive, nullptr);
    if (archive == nullptr) return;
    // Both a lookup by name and a full walk run, so each path over the directory is exercised.
    std::unique_ptr<i_dir::iterator> none(archive->GetIterator(u"no such member"));
    std::unique_ptr<i_dir::iterator> walk(archive->GetIterator());
    // 70000 steps exceed the 65535 entries a 16-bit count can declare, so a walk that never ends
    // still stops.
    for (int i = 0; walk != nullptr && !walk->failed() && i < 70000; ++i) {
        std::unique_ptr<i_file> file(archive->OpenI(walk.get(), false));
        walk->Next();
    }
}

TEST_F(ZipArchiveTest, CentralEntriesRunningPastTheDirectoryAreRefused) {
    const ZipImage two = BuildZip({{"first", "1"}, {"second", "2"}});
    const std::uint64_t directory_size = two.end - two.directory;
    // The first central entry's whole length: fixed part, name, extra field and comment.
    const std::uint64_t first_length = two.central[1] - two.central[0];
    struct Case {
        const char* what;
        std::uint64_t at;
        std::uint32_t value;
        bool wide;
    } const cases[] = {
        {"last name one byte too long", two.central[1] + 28, 7, false},
        {"last name far too long", two.central[1] + 28, 0xFFFF, false},
        {"last comment past the end", two.central[1] + 32, 1, false},
        {"first extra field hides the second entry", two.central[0] + 30, 0xFFFF, false},
        {"second entry's fixed part cut", two.central[0] + 32,
         static_cast<std::uint32_t>(directory_size - first_length - 10), false},
        {"more entries than the directory holds (here)", two.end + 8, 3, false},
    };
    // 'second' has a 6-byte name, so 7 reaches one byte past the directory. The fifth case grows
    // the first comment until the second entry has only 10 bytes before the end record, fewer than
    // its fixed part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = two.bytes;
        if (c.wide)
            PutU32(bytes, c.at, c.value);
        else
            PutU16(bytes, c.at, static_cast<std::uint16_t>(c.value));
        // Both counts are set to the same value, so it is not their disagreement that refuses the
        // archive.
        if (c.at == two.end + 8) PutU16(bytes, two.end + 10, static_cast<std::uint16_t>(c.value));
        tree_ = MemoryTree::Create();
        ExpectRefusedWithoutStrayReads(Open(bytes));
    }
    // A directory of no bytes that claims an entry.
    std::string bytes = two.bytes;
    // A size of 0 with the offset at the end record gives an empty directory, while both counts
    // still say 2.
    PutU32(bytes, two.end + 12, 0);
    PutU32(bytes, two.end + 16, static_cast<std::uint32_t>(two.end));
    tree_ = MemoryTree::Create();
    ExpectRefusedWithoutStrayReads(Open(bytes));
}

// ---- names and the directory view

TEST_F(ZipArchiveTest, NamesMatchWithoutAsciiCaseAndWithBackslashes) {
    std::unique_ptr<si_dir> archive = Open(BuildZip({
        {"Docs/ReadMe.txt", "readme"},
        {"a\\b", "backslash"},
        {"data.bin", "lower"},
        {"DATA.BIN", "upper"},
        {"caf\xe9", "latin-1"},
    }).bytes);
    ASSERT_NE(archive, nullptr);
    struct Case {
        const char16_t* asked;
        const char* data;  // null: not found
    } const cases[] = {
        {u"Docs/ReadMe.txt", "readme"},
        {u"docs/readme.TXT", "readme"},
        {u"DOCS\\README.TXT", "readme"},
        {u"docs\\readme.txt", "readme"},
        {u"Data.Bin", "lower"},  // the first in directory order wins
        {u"DATA.BIN", "lower"},
        {u"CAF\u00e9", "latin-1"},
        {u"caf\u00c9", nullptr},  // only ASCII letters ignore case
        {u"a\\b", nullptr},       // a member's backslash matches nothing
        {u"a/b", nullptr},
        {u"docs/readme", nullptr},
        {u"docs/readme.txt/", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data != nullptr ? c.data : "(not found)"));
        const MemberRead read = ReadMember(*archive, c.asked);
        if (c.data != nullptr) {
            EXPECT_EQ(read.error.Code(), 0u);
            EXPECT_EQ(read.data, c.data);
        } else {
            // A missing name gives end-of-file on the failed open, on the archive itself, and from
            // GetIterator by name, which returns null.
            EXPECT_EQ(read.error.Code(), kEndOfFile);
            EXPECT_EQ(archive->last_error().Code(), kEndOfFile);
            std::unique_ptr<i_dir::iterator> none(archive->GetIterator(c.asked));
            EXPECT_EQ(none, nullptr);
            EXPECT_EQ(archive->last_error().Code(), kEndOfFile);
        }
    }
}

TEST_F(ZipArchiveTest, IteratorWalksTheMembersInDirectoryOrder) {
    const std::string packed = PatternBytes(3000, 10);
    std::unique_ptr<si_dir> archive = Open(BuildZip({
        {"one", "stored", kStored},
        {"dir/two", packed, kDeflated},
        {"caf\xe9\xc3\xa9", "bytes", kStored},
    }).bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_dir::iterator> walk(archive->GetIterator());
    ASSERT_NE(walk, nullptr);
    EXPECT_FALSE(archive->failed());

    EXPECT_EQ(std::u16string(walk->GetName()), u"one");
    EXPECT_EQ(walk->GetSize(), 6u);
    // For a stored member the allocated size equals the size; for the deflated one it is the
    // compressed length.
    EXPECT_EQ(walk->GetAllocatedSize(), 6u);
    EXPECT_EQ(walk->GetType(), 0u);
    walk->Next();
    EXPECT_EQ(std::u16string(walk->GetName()), u"dir/two");
    EXPECT_EQ(walk->GetSize(), 3000u);
    EXPECT_EQ(walk->GetAllocatedSize(), Deflate(packed).size());
    walk->Next();
    // One unit per stored byte, no decoding.
    EXPECT_EQ(std::u16string(walk->GetName()), u"caf\u00e9\u00c3\u00a9");
    EXPECT_FALSE(walk->failed());

    walk->Next();
    // Stepping past the last entry fails in Next with end-of-file.
    EXPECT_EQ(walk->last_error().Code(), kEndOfFile);
    EXPECT_EQ(FunctionOf(walk->last_error()), "Next");
    const Common::ErrorLocation first_end = walk->last_error().Location();
    EXPECT_EQ(std::u16string(walk->GetName()), u"caf\u00e9\u00c3\u00a9");  // it stays
    walk->Next();
    // The same tag: a second Next repeats the first end error instead of raising a new one.
    EXPECT_EQ(walk->last_error().Location().tag, first_end.tag);
    EXPECT_EQ(std::u16string(walk->GetName()), u"caf\u00e9\u00c3\u00a9");
}

TEST_F(ZipArchiveTest, IdentifiersNameOneEntry) {
    std::unique_ptr<si_dir> archive =
        Open(BuildZip({{"a", "first"}, {"b", "second"}, {"c", "third"}}).bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_dir::iterator> walk(archive->GetIterator(u"B"));
    ASSERT_NE(walk, nullptr);
    std::unique_ptr<file_identifier> at_b(walk->GetIdentifier());
    std::unique_ptr<file_identifier> copy(at_b->Clone());
    walk->Next();
    std::unique_ptr<file_identifier> at_c(walk->GetIdentifier());

    EXPECT_EQ(archive->CompareIdentifiers(at_b.get(), copy.get()), 0);
    // CompareIdentifiers gives 0 only for the same entry; a different entry, or null, gives 1.
    EXPECT_EQ(archive->CompareIdentifiers(at_b.get(), at_c.get()), 1);
    EXPECT_EQ(archive->CompareIdentifiers(at_b.get(), nullptr), 1);

    // An iterator made from an identifier starts at that entry and walks on from it in directory
    // order.
    std::unique_ptr<i_dir::iterator> again(archive->GetIterator(copy.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::u16string(again->GetName()), u"b");
    again->Next();
    EXPECT_EQ(std::u16string(again->GetName()), u"c");
    again->Next();
    EXPECT_EQ(again->last_error().Code(), kEndOfFile);

    // Opening by identifier reaches the same member that the name 'B' found.
    std::unique_ptr<i_file> file(archive->OpenI(at_b.get(), false));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadToEnd(*file, 100).data, "second");

    EXPECT_EQ(archive->GetIterator(static_cast<file_identifier*>(nullptr)), nullptr);
    // A null identifier fails differently for the two calls: not found for an iterator, open
    // failed for a file.
    EXPECT_EQ(archive->last_error().Code(), kNotFound);
    EXPECT_EQ(archive->OpenI(static_cast<file_identifier*>(nullptr), false), nullptr);
    EXPECT_EQ(archive->last_error().Code(), kOpenFailed);
    // again has run past the end and holds end-of-file, so opening through it fails.
    EXPECT_EQ(archive->OpenI(again.get(), false), nullptr);  // holds an error
    EXPECT_EQ(archive->last_error().Code(), kOpenFailed);
    EXPECT_EQ(FunctionOf(archive->last_error()), "OpenI");

    // An identifier of another archive names nothing here.
    tree_ = MemoryTree::Create();
    std::unique_ptr<si_dir> other = Open(BuildZip({{"a", "x"}, {"b", "y"}}).bytes);
    ASSERT_NE(other, nullptr);
    // This archive also has a 'b', yet at_b names nothing in it.
    EXPECT_EQ(other->GetIterator(at_b.get()), nullptr);
    EXPECT_EQ(other->last_error().Code(), kNotFound);
    EXPECT_EQ(other->OpenI(at_b.get(), false), nullptr);
    EXPECT_EQ(other->last_error().Code(), kOpenFailed);
}

TEST_F(ZipArchiveTest, DirectoryViewIsFlat) {
    std::unique_ptr<si_dir> archive = Open(BuildZip({{"dir/name", "inside"}}).bytes);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->CompareDir(archive.get()), 0u);
    // CompareDir gives 0 for the same object, and 2 for null or for any separate object, even one
    // opened as '.' of it.
    EXPECT_EQ(archive->CompareDir(nullptr), 2u);

    // "." shares the archive and takes over the directory's error.
    EXPECT_EQ(archive->GetIterator(u"missing"), nullptr);
    // Opening '.' moves the archive's end-of-file error to the new directory, so the archive then
    // reports no failure.
    std::unique_ptr<i_dir> self(archive->OpenDir(u"."));
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(archive->failed());
    EXPECT_EQ(self->last_error().Code(), kEndOfFile);
    EXPECT_EQ(archive->CompareDir(self.get()), 2u);
    EXPECT_EQ(ReadMember(*self, u"dir/name").data, "inside");

    const char16_t* const path = u"dir/name";
    const char16_t* walked = path;
    // OpenParentOf leaves the path pointer where it is, so a name with slashes stays whole for the
    // flat directory.
    std::unique_ptr<i_dir> parent(archive->OpenParentOf(walked));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(walked, path);
    EXPECT_EQ(ReadMember(*parent, walked).data, "inside");

    std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    // 'dir' exists only as part of a member name; opening it by name, by iterator or by identifier
    // is not supported.
    EXPECT_EQ(archive->OpenDir(u"dir"), nullptr);
    EXPECT_EQ(archive->last_error().Code(), kNotSupported);
    EXPECT_EQ(FunctionOf(archive->last_error()), "OpenDir");
    EXPECT_EQ(archive->OpenDir(entry.get()), nullptr);
    EXPECT_EQ(archive->last_error().Code(), kNotSupported);
    EXPECT_EQ(archive->OpenDir(id.get()), nullptr);
    EXPECT_EQ(archive->last_error().Code(), kNotSupported);
    EXPECT_EQ(archive->GetSelfIterator(), nullptr);
    EXPECT_EQ(archive->last_error().Code(), kNotSupported);
    EXPECT_EQ(FunctionOf(archive->last_error()), "GetSelfIterator");
}

TEST_F(ZipArchiveTest, IteratorsAndMembersOutliveTheDirectory) {
    std::unique_ptr<si_dir> archive = Open(BuildZip({{"a", "first"}, {"b", PatternBytes(9000, 11)}}).bytes);
    ASSERT_NE(archive, nullptr);
    std::unique_ptr<i_dir::iterator> walk(archive->GetIterator());
    std::unique_ptr<i_file> file(archive->OpenI(u"b", false));
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(file, nullptr);
    // Dropping the archive leaves the source open while an iterator and a member still use it.
    archive.reset();
    EXPECT_EQ(tree_->OpenFiles(), 1);  // the source is still held
    walk->Next();
    EXPECT_EQ(std::u16string(walk->GetName()), u"b");
    EXPECT_EQ(ReadToEnd(*file, 1000).data, PatternBytes(9000, 11));
    walk.reset();
    file.reset();
    // The source closes only when the last of them goes.
    EXPECT_EQ(tree_->OpenFiles(), 0);
}

// ---- the archive in a local file, as the resource archive is opened

TEST(ZipArchiveLocalFileTest, ArchiveCarriedInsideALargerLocalFileOpens) {
    PosixTesting::TempDir folder;
    ZipLayout layout;
    // Leading and trailing bytes surround the archive in a real file, as in the in-memory test of
    // offsets.
    layout.leading = PatternBytes(40000, 12);
    layout.trailing = std::string(2576, '\0');
    const std::string catalogue = PatternBytes(30000, 13);
    PosixTesting::WriteFile(folder.At("module.so"),
                            BuildZip({{"zov_backend_swift.msg", catalogue},
                                      {"de/zov_backend_swift.msg", "de", kStored}},
                                     layout).bytes);
    // The archive is read through the local file system here, not through the in-memory tree.
    std::unique_ptr<rio_dir> directory(MakeLocalDir(folder.path()));
    ASSERT_NE(directory, nullptr);
    std::unique_ptr<ri_file> source(directory->OpenIO(u"module.so", true));
    ASSERT_NE(source, nullptr);
    std::unique_ptr<si_dir> archive = OpenZipArchive(std::move(source));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ReadMember(*archive, u"zov_backend_swift.msg").data, catalogue);
    // The upper-case 'DE' still finds the stored member, because ASCII case is ignored.
    EXPECT_EQ(ReadMember(*archive, u"DE/zov_backend_swift.msg").data, "de");
}

TEST(ZipArchiveLocalFileTest, NullSourceGivesNull) { EXPECT_EQ(OpenZipArchive(nullptr), nullptr); }

}  // namespace
