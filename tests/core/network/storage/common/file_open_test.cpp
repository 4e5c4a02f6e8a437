/*
 * Tests the read adapter from MakeRIFile and the read-append adapter from MakeRIOFile over an
 * in-memory MemoryStore that logs each storage call as a string. Each case checks both what the
 * adapter answers and the exact storage calls it made. The fixture puts 20 bytes at kPath before
 * each case, and the open helpers clear the log after opening so that expectations list only the
 * case's own calls. The cases cover reads, positional reads, seeks, appends, whole-file locking,
 * the sticky error that blocks later calls until it is taken, and the allocation, advice, sparse
 * and swap ioctls.
 */
#include "core/network/storage/common/file_open.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/storage_ioctl.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace {

using Testing::ErrorOf;
using Testing::ManualTaskManager;
using Testing::MemoryStore;
using Testing::StorageCall;
using Testing::TestEnvironment;

using Calls = std::vector<std::string>;

constexpr char16_t kPath[] = u"/box/data.bin";
constexpr char kData[] = "0123456789abcdefghij";  // 20 bytes
// An injected error code that is only compared for identity, to show that a store failure reaches
// the adapter's error unchanged.
constexpr Common::ErrorCode kServerError = 0x28001f4;

// Compares the code and every field of the error's location, so a check fails when the right code
// comes from a different function or site in file_open.
void ExpectSite(const Common::Error& error, Common::ErrorCode code, const char* function, std::uint32_t line) {
    EXPECT_EQ(error.Code(), code);
    EXPECT_STREQ(error.Location().file, "core/network/storage/common/file_open");
    EXPECT_STREQ(error.Location().function, function);
    EXPECT_EQ(error.Location().line, line);
}

std::string ReadString(i_file& file, std::uint64_t size) {
    std::string bytes(size, '\0');
    // Starts at 99 rather than 0, so a Read that never reported its count would yield 99 bytes
    // instead of passing as an empty read.
    std::uint64_t done = 99;
    file.Read(&bytes[0], size, &done);
    // Keeps only the bytes that arrived; at end of file or on failure done is 0 and the result is
    // empty.
    bytes.resize(done);
    return bytes;
}

class FileAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case gets a fresh environment over store_, which was already built by its member
        // initializer when SetUp runs.
        environment_ = std::make_shared<TestEnvironment>(store_, std::make_shared<ManualTaskManager>());
        store_->Put(kPath, kData);
    }

    // The log is cleared after opening, so any size query made at open never shows up in a case's
    // expected calls.
    std::unique_ptr<ri_file> OpenForRead(bool lock_ranges = true) {
        auto file = MakeRIFile(environment_, kPath, lock_ranges);
        store_->ClearLog();
        return file;
    }

    // A read-append adapter at LOCK_NORMAL.
    std::unique_ptr<rio_file> OpenForAppend(const char16_t* path = kPath) {
        // Passes false for the third argument and kExisting, so the path must already exist; the
        // swap cases pass a second path here.
        auto file = MakeRIOFile(environment_, path, false, FileOpening::kExisting);
        store_->ClearLog();
        return file;
    }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::shared_ptr<TestEnvironment> environment_;
};

// Both factories throw the error of the failed opening rather than handing back an adapter.
TEST_F(FileAdapterTest, FactoriesFailWithTheOpeningError) {
    EXPECT_EQ(ErrorOf([&] { MakeRIFile(environment_, u"/box/missing", true); }).Code(),
              Common::FileErrorCode::NotFound);
    EXPECT_EQ(ErrorOf([&] { MakeRIOFile(environment_, u"/box/missing", true, FileOpening::kExisting); }).Code(),
              Common::FileErrorCode::NotFound);
    // kCreate makes a missing file: it starts empty and the store now holds it.
    auto created = MakeRIOFile(environment_, u"/box/new", true, FileOpening::kCreate);
    EXPECT_EQ(created->GetSize(), 0u);
    EXPECT_TRUE(store_->Exists(u"/box/new"));
}

// Sequential reads move the position, while a Pread through the reader from
// PositionalReaderRequest neither uses nor moves it.
TEST_F(FileAdapterTest, ReadsMoveThePositionAndPreadMovesNothing) {
    auto file = OpenForRead();
    EXPECT_EQ(ReadString(*file, 10), "0123456789");
    PositionalReaderRequest pred;
    file->IOCTL(&pred);
    ASSERT_NE(pred.reader, nullptr);
    char bytes[5];
    std::uint64_t done = 0;
    // The position is 10 at this point; the Pread returns bytes 5..9, yet the next Read below
    // still starts at 10.
    EXPECT_TRUE(pred.reader->Pread(bytes, 5, 5, &done).Succeeded());
    EXPECT_EQ(std::string(bytes, done), "56789");
    EXPECT_EQ(ReadString(*file, 10), "abcdefghij");
    // SeekRelative(0) answers the position without moving it: 10 + 10 = 20.
    EXPECT_EQ(file->SeekRelative(0), 20u);
    // Only the positional read is logged as "direct".
    EXPECT_EQ(store_->Log(), (Calls{"Read 0+10", "Read 5+5 direct", "Read 10+10"}));
    EXPECT_FALSE(file->failed());
}

TEST_F(FileAdapterTest, ReadAtOrPastTheEndAnswersNoBytesAndNoError) {
    auto file = OpenForRead();
    // 20 is exactly the end of the data and 25 lies past it; both positions give an empty read
    // without an error and without moving.
    for (std::int64_t position : {20, 25}) {
        EXPECT_EQ(file->Seek(position), static_cast<std::uint64_t>(position));
        EXPECT_EQ(ReadString(*file, 4), "");
        EXPECT_FALSE(file->failed()) << position;
        EXPECT_EQ(file->SeekRelative(0), static_cast<std::uint64_t>(position));
    }
}

// A failed read keeps its error in last_error and leaves the position where it was, because no
// bytes arrived.
TEST_F(FileAdapterTest, FailedReadKeepsTheErrorAndThePositionOfWhatArrived) {
    auto file = OpenForRead();
    store_->FailNext(StorageCall::Read, kServerError);
    EXPECT_EQ(ReadString(*file, 4), "");
    EXPECT_EQ(file->last_error().Code(), kServerError);
    // The error is taken first because a failed adapter answers 0 to every seek, which would make
    // the position check below pass for the wrong reason.
    Common::Error::TakeError(file->last_error());
    EXPECT_EQ(file->SeekRelative(0), 0u);
}

TEST_F(FileAdapterTest, SeeksAndSize) {
    auto file = OpenForRead();
    // SeekEnd counts from the size 20: 20 + 0 = 20 and 20 - 5 = 15; SeekRelative(-10) from 15 then
    // gives 5.
    EXPECT_EQ(file->SeekEnd(0), 20u);
    EXPECT_EQ(file->SeekEnd(-5), 15u);
    EXPECT_EQ(file->SeekRelative(-10), 5u);
    // A position past the 20-byte end is accepted and returned as given.
    EXPECT_EQ(file->Seek(100), 100u) << "no range check";
    EXPECT_EQ(file->Rewind(), 0u);
    EXPECT_EQ(file->GetSize(), 20u);
    // GetSize answers from the size read at open, so no GetSize reaches the store.
    EXPECT_EQ(store_->Count("GetSize"), 0) << "the size read at open is kept";
}

// Writes are accepted only at the current end: at position 0 the write fails with WriteFailed,
// reports 0 bytes and sends nothing.
TEST_F(FileAdapterTest, WritesHappenOnlyAtTheEnd) {
    auto file = OpenForAppend();
    std::uint64_t done = 99;
    file->Seek(0);
    file->Write("xyz", 3, &done);
    EXPECT_EQ(done, 0u);
    ExpectSite(file->last_error(), Common::FileErrorCode::WriteFailed, "Write", 351);
    EXPECT_EQ(store_->Count("Append"), 0) << "nothing is sent";
    // Taken so the sticky error does not block the appends below.
    Common::Error::TakeError(file->last_error());

    // After seeking to the end at 20, appends of 3 and 1 bytes move both position and size to 24.
    EXPECT_EQ(file->SeekEnd(0), 20u);
    file->Write("xyz", 3, &done);
    EXPECT_EQ(done, 3u);
    file->Write("!", 1, &done);
    EXPECT_EQ(file->SeekRelative(0), 24u);
    EXPECT_EQ(file->GetSize(), 24u);
    // Flush shows up as its own storage call after the two appends.
    file->Flush();
    EXPECT_FALSE(file->failed());
    EXPECT_EQ(store_->Data(kPath), std::string(kData) + "xyz!");
    EXPECT_EQ(store_->Log(), (Calls{"Append 3", "Append 1", "Flush"}));
}

// A lock that asks to wait is NotSupported; a lock that does not wait covers the whole file
// whatever range it names.
TEST_F(FileAdapterTest, WholeFileLocksWithoutWaitingAndNotSupportedWhenWaiting) {
    auto reader = OpenForRead();
    reader->LockShared(0, 1, true);
    ExpectSite(Common::Error::TakeError(reader->last_error()), Common::FileErrorCode::NotSupported, "LockShared",
               144);
    // Neither the range 5..15 nor the unlock range 7..8 appears in the log: the store sees one
    // level change and one whole-file Unlock.
    reader->LockShared(5, 10, false);
    reader->Unlock(7, 1);
    EXPECT_FALSE(reader->failed());
    EXPECT_EQ(store_->Log(), (Calls{"Lock 3>0", "Unlock 0"}));

    // On the read-append adapter the waiting exclusive lock is reported as LockExclusive, and
    // Truncate is NotSupported.
    auto writer = OpenForAppend();
    writer->Lock(0, 1, true);
    ExpectSite(Common::Error::TakeError(writer->last_error()), Common::FileErrorCode::NotSupported, "LockExclusive",
               393);
    writer->Truncate(5);
    ExpectSite(Common::Error::TakeError(writer->last_error()), Common::FileErrorCode::NotSupported, "Truncate", 384);
    // A non-waiting exclusive lock followed by the shared lock gives two level changes in the log.
    writer->Lock(0, 1, false);
    // Both ri_file faces of the read-append adapter lock the whole file.
    static_cast<ri_file*>(writer.get())->LockShared(0, 1, false);
    EXPECT_FALSE(writer->failed());
    EXPECT_EQ(store_->Log(), (Calls{"Lock 1>2", "Lock 2>0"}));
}

// Once an error is set, every call in the table does nothing, returns 0 and keeps that same error,
// until the error is taken; only Pread ignores it.
TEST_F(FileAdapterTest, AfterAFailureOnlyPreadWorksUntilTheErrorIsTaken) {
    auto file = OpenForAppend();
    file->Truncate(0);  // the failure
    // Every later call must leave an error with this same location tag, so an error raised by any
    // other call would be caught.
    const std::uint64_t tag = file->last_error().Location().tag;
    AllocationInfoRequest alci;
    // One entry is set beforehand, so a size of 1 afterwards shows the request was left untouched;
    // a NotSupported answer would have cleared it.
    alci.entries = {7};
    SparseDataRequest sdat;
    sdat.length = 5;
    ioctl_request wpad{kIoctlWritePad};
    std::uint64_t done = 99;
    char buffer[4];
    const struct {
        const char* name;
        std::function<std::uint64_t()> call;
    } kCalls[] = {
        {"Read", [&] { file->Read(buffer, 4, &done); return done; }},
        {"Write", [&] { file->Write("ab", 2, &done); return done; }},
        {"Seek", [&] { return file->Seek(5); }},
        {"SeekRelative", [&] { return file->SeekRelative(5); }},
        {"SeekEnd", [&] { return file->SeekEnd(0); }},
        {"GetSize", [&] { return file->GetSize(); }},
        {"Flush", [&] { file->Flush(); return std::uint64_t{0}; }},
        {"Lock", [&] { file->Lock(0, 1, false); return std::uint64_t{0}; }},
        {"LockShared", [&] { file->LockShared(0, 1, false); return std::uint64_t{0}; }},
        {"Unlock", [&] { file->Unlock(0, 1); return std::uint64_t{0}; }},
        {"Truncate", [&] { file->Truncate(1); return std::uint64_t{0}; }},
        {"ALCI", [&] { file->IOCTL(&alci); return alci.entries.size(); }},
        {"SDAT", [&] { file->IOCTL(&sdat); return std::uint64_t{0}; }},
        {"WPAD", [&] { file->IOCTL(&wpad); return std::uint64_t{0}; }},
    };
    for (const auto& c : kCalls) {
        // ALCI answers 1 because its entries are unchanged; all other calls answer 0, including
        // the seeks and GetSize.
        EXPECT_EQ(c.call(), c.name == std::string("ALCI") ? 1u : 0u) << c.name;
        EXPECT_EQ(file->last_error().Location().tag, tag) << c.name;
    }
    // None of the fourteen calls reached the store.
    EXPECT_TRUE(store_->Log().empty());

    PositionalReaderRequest pred;
    // The error is taken before asking for the reader so the IOCTL succeeds; Truncate then sets
    // the sticky error again.
    Common::Error::TakeError(file->last_error());
    file->IOCTL(&pred);
    file->Truncate(0);
    // The Pread reads the two bytes at offset 2, giving "23", while the error is set.
    EXPECT_TRUE(pred.reader->Pread(buffer, 2, 2, &done).Succeeded()) << "Pread looks at no sticky error";
    EXPECT_EQ(std::string(buffer, done), "23");
    EXPECT_EQ(file->last_error().Location().tag, tag) << "and leaves it alone";

    // The position is still 0, because the Read and the seeks made during the failure moved
    // nothing, so the read gives "012".
    Common::Error::TakeError(file->last_error());
    EXPECT_EQ(ReadString(*file, 3), "012");
}

TEST_F(FileAdapterTest, AllocationInfo) {
    auto file = OpenForRead();
    AllocationInfoRequest request;
    request.offset = -1;
    file->IOCTL(&request);
    // A negative offset is rejected as InvalidUsage by IOCTL itself.
    ExpectSite(Common::Error::TakeError(file->last_error()), Common::FileErrorCode::InvalidUsage, "IOCTL", 229);

    // Stored files do not know their allocation.
    request.offset = 0;
    request.entries = {1, 2};
    file->IOCTL(&request);
    // The store cannot answer, so the result is NotSupported, the entries are cleared and the
    // offset stays at 0.
    EXPECT_EQ(Common::Error::TakeError(file->last_error()).Code(), Common::FileErrorCode::NotSupported);
    EXPECT_TRUE(request.entries.empty());
    EXPECT_EQ(request.offset, 0);

    // A file that answers: the offset moves just past the units described.
    store_->AnswerAllocInfo(512, 1024, {1024, 0, 512});
    // With a unit of 1024, offset 1500 rounds down to 1024, and the three entries describe three
    // units, giving 1024 + 3 * 1024 = 4096.
    request.offset = 1500;
    file->IOCTL(&request);
    EXPECT_FALSE(file->failed());
    EXPECT_EQ(request.offset, 1024 + 3 * 1024);
    EXPECT_EQ(request.granularity, 512u);
    EXPECT_EQ(request.unit, 1024u);
    EXPECT_EQ(request.entries, (std::vector<std::uint64_t>{1024, 0, 512}));
    // With a unit of 0 the offset stays at 1500.
    store_->AnswerAllocInfo(512, 0, {});
    request.offset = 1500;
    file->IOCTL(&request);
    EXPECT_EQ(request.offset, 1500) << "a unit of 0 describes nothing";
}

// Only the first row reaches the store: advice 2, a size of 0 and an offset of -1 are each dropped
// without setting an error.
TEST_F(FileAdapterTest, OnlySequentialAdviceWithARangeIsPassedOn) {
    auto file = OpenForRead();
    const struct {
        std::int64_t offset;
        std::int64_t size;
        std::uint32_t advice;
        Calls calls;
    } kCases[] = {{0, 100, 1, {"Advise 0+100"}}, {0, 100, 2, {}}, {0, 0, 1, {}}, {-1, 100, 1, {}}};
    for (const auto& c : kCases) {
        // Cleared for each row so that row's expected calls cover only its own request.
        store_->ClearLog();
        AdviseRequest request;
        request.offset = c.offset;
        request.size = c.size;
        request.advice = c.advice;
        file->IOCTL(&request);
        EXPECT_FALSE(file->failed());
        EXPECT_EQ(store_->Log(), c.calls) << c.offset << " " << c.size << " " << c.advice;
    }
}

TEST_F(FileAdapterTest, RequestsNobodyAnswersAreNotSupported) {
    auto reader = OpenForRead();
    auto writer = OpenForAppend();
    for (std::uint64_t tag : {kIoctlWritePad, kIoctlSetAppendMode}) {
        // Both adapters are used through their common file_object base, so the same request goes
        // to each.
        for (file_object* file : {static_cast<file_object*>(reader.get()), static_cast<file_object*>(writer.get())}) {
            ioctl_request request{tag};
            file->IOCTL(&request);
            EXPECT_EQ(Common::Error::TakeError(file->last_error()).Code(), Common::FileErrorCode::NotSupported);
        }
    }
    // Appending requests on a file open for reading.
    SparseDataRequest sdat;
    // A sparse request is rejected on the read adapter as NotSupported.
    reader->IOCTL(&sdat);
    EXPECT_EQ(Common::Error::TakeError(reader->last_error()).Code(), Common::FileErrorCode::NotSupported);
}

// The sparse range is only recorded at IOCTL; at Flush the file takes the exclusive level, applies
// offset 10 to 10 + 20 = 30, then goes back to its level.
TEST_F(FileAdapterTest, SparseRangesReachTheFileAtTheNextFlush) {
    auto file = OpenForAppend();
    SparseDataRequest request;
    request.offset = 10;
    request.length = 20;
    file->IOCTL(&request);
    EXPECT_TRUE(store_->Log().empty());
    file->Flush();
    EXPECT_FALSE(file->failed());
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "ApplySparse 10-30", "Lock 2>1"}));
}

TEST_F(FileAdapterTest, SwapWithAFailedPartnerDoesNothing) {
    store_->Put(u"/box/other", "other");
    auto first = OpenForAppend();
    auto partner = OpenForAppend(u"/box/other");
    // The failed Truncate puts the partner in the failed state before the swap.
    partner->Truncate(0);
    const std::uint64_t tag = partner->last_error().Location().tag;
    SetFileDataRequest request;
    request.partner = partner.get();
    first->IOCTL(&request);
    // The swap does nothing at all: the issuer stays clean, the partner keeps its own error and no
    // storage call is made.
    EXPECT_FALSE(first->failed());
    EXPECT_EQ(partner->last_error().Location().tag, tag);
    EXPECT_TRUE(store_->Log().empty());
}

// The partner flushes, takes the exclusive level and is asked for its swap context; the store
// cannot give one, and the resulting NotSupported ends up on the issuer.
TEST_F(FileAdapterTest, SwapOfStoredFilesEndsNotSupportedOnTheIssuer) {
    store_->Put(u"/box/other", "other");
    auto first = OpenForAppend();
    auto partner = OpenForAppend(u"/box/other");
    SetFileDataRequest request;
    request.partner = partner.get();
    first->IOCTL(&request);
    EXPECT_EQ(first->last_error().Code(), Common::FileErrorCode::NotSupported);
    EXPECT_FALSE(partner->failed()) << "the partner's error moved to the issuer";
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "GetSwapContentContext", "Lock 2>1"}));
}

TEST_F(FileAdapterTest, SwapHandshakeBetweenFilesThatCanSwap) {
    store_->Put(u"/box/other", "other");
    // Makes the store answer swap requests, so this case reaches SwapContent.
    store_->SupportSwap({9, 9});
    auto first = OpenForAppend();
    auto partner = OpenForAppend(u"/box/other");
    // Both positions are moved to the end first, so the reset to 0 after the swap can be seen.
    first->SeekEnd(0);
    partner->SeekEnd(0);
    SetFileDataRequest request;
    request.partner = partner.get();
    first->IOCTL(&request);
    EXPECT_FALSE(first->failed());
    EXPECT_FALSE(partner->failed());
    EXPECT_EQ(first->SeekRelative(0), 0u);
    EXPECT_EQ(partner->SeekRelative(0), 0u);
    // The partner is asked and answers while it holds its exclusive level;
    // the issuer swaps under its own.
    EXPECT_EQ(store_->Log(), (Calls{"Flush", "Lock 1>2", "GetSwapContentContext", "Flush", "Lock 1>2",
                                    "SwapContent 2", "Lock 2>1", "Lock 2>1"}));

    // A failure of the issuer's side reaches the issuer through the partner.
    store_->ClearLog();
    // When SwapContent fails on the issuer's side, the issuer gets the store's code and the
    // partner stays clean.
    store_->FailNext(StorageCall::SwapContent, kServerError);
    first->IOCTL(&request);
    EXPECT_EQ(first->last_error().Code(), kServerError);
    EXPECT_FALSE(partner->failed());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
