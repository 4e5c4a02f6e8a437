// The stored-file adapters over the real object store of the test bed:
// files made and appended through the read-append adapter, read back
// through the read adapter.
#include "core/network/storage/common/file_open.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "core/network/storage/common/storage_ioctl.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"

namespace Network {
namespace Storage {
namespace {

using Testing::RandomName;

// Set as the environment's chunk size, so the test data spans several chunks and reads cross chunk
// boundaries.
constexpr std::uint32_t kChunk = 65536;

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    // A fixed seed gives the same bytes on each run; each 32-bit output is cut down to one char.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Each char becomes one char16_t unit, which holds only for ASCII names.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Collects an asynchronous read.
class Collector final : public read_async_ioctl::callback {
public:
    void OnData(std::int64_t, const std::uint8_t* bytes, std::uint64_t count) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // Appended under the mutex that Wait also takes, so the bytes and the done flag are read
        // consistently.
        bytes_.append(reinterpret_cast<const char*>(bytes), count);
    }
    // Records the result and wakes Wait; done_ lets Wait tell completion from a spurious wake-up.
    void OnComplete(const Common::Error& result) override {
        std::lock_guard<std::mutex> hold(mutex_);
        result_ = result;
        done_ = true;
        changed_.notify_all();
    }
    // The bytes, or nothing when the read failed or did not end in time.
    std::string Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        // After sixty seconds Wait gives up and returns a marker, so a read that never ends fails
        // the caller's comparison instead of blocking forever.
        if (!changed_.wait_for(hold, std::chrono::seconds(60), [this] { return done_; })) return "no end";
        EXPECT_TRUE(result_.Succeeded()) << Common::ErrorToString(result_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    Common::Error result_;
    bool done_ = false;
};

class FileAdapterIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = Testing::TestBedContext(Testing::TestBedTokens());
        ASSERT_NE(context_, nullptr);
        context_->settings.file_chunk_size = kChunk;
        environment_ = Swift::CreateEnvironment(context_, u"");
        // Each test works in its own randomly named container.
        container_ = RandomName("zov-adapter-");
        environment_->CreateContainer(container_, false);
    }

    void TearDown() override {
        // SetUp stopped before making an environment, so there is nothing to remove.
        if (environment_ == nullptr) return;
        testing::internal::CaptureStderr();
        // The File is used only to remove the container's contents; its stderr output is captured
        // and thrown away.
        Swift::File cleaner(environment_, container_, "x", false, false);
        cleaner.RemoveFolder(container_, "");
        testing::internal::GetCapturedStderr();
    }

    std::u16string Path(const std::string& name) const { return Utf16("/" + container_ + "/" + name); }

    // Appends through the adapter in pieces of odd sizes, then flushes.
    void WriteInPieces(rio_file& file, const std::string& data, std::size_t piece) {
        testing::internal::CaptureStderr();
        // The last piece is cut short by min: ten bytes in pieces of 3 are written as 3, 3, 3 and
        // 1.
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min(piece, data.size() - at);
            std::uint64_t done = 0;
            file.Write(data.data() + at, n, &done);
            // Stops the test at the first piece not written whole.
            ASSERT_EQ(done, n) << Common::ErrorToString(file.last_error());
        }
        file.Flush();
        testing::internal::GetCapturedStderr();
        // A failed flush shows up as the adapter's failed state.
        ASSERT_FALSE(file.failed()) << Common::ErrorToString(file.last_error());
    }

    // The adapters, or null (and a failure) when the factory throws.
    std::unique_ptr<rio_file> OpenForAppend(const std::string& name, bool create) {
        try {
            // Any Error thrown by the factory is turned into a test failure and a null adapter.
            return MakeRIOFile(environment_, Path(name), false, create ? FileOpening::kCreate : FileOpening::kExisting);
        } catch (const Common::Error& error) {
            ADD_FAILURE() << Common::ErrorToString(error);
            return nullptr;
        }
    }
    std::unique_ptr<ri_file> OpenForRead(const std::string& name, bool lock_ranges) {
        try {
            return MakeRIFile(environment_, Path(name), lock_ranges);
        } catch (const Common::Error& error) {
            ADD_FAILURE() << Common::ErrorToString(error);
            return nullptr;
        }
    }

    std::string ReadAll(const std::string& name) {
        auto file = OpenForRead(name, false);
        if (file == nullptr) return "no file";
        // Sized from the adapter's size, then filled with reads of at most 50000 bytes.
        std::string bytes(file->GetSize(), '\0');
        std::uint64_t at = 0;
        while (at < bytes.size()) {
            std::uint64_t done = 0;
            file->Read(&bytes[at], std::min<std::uint64_t>(50000, bytes.size() - at), &done);
            EXPECT_FALSE(file->failed()) << Common::ErrorToString(file->last_error());
            // A zero-byte read ends the loop, and the buffer is cut to what arrived, so a short
            // file shows up as a mismatch.
            if (done == 0) break;
            at += done;
        }
        bytes.resize(at);
        return bytes;
    }

    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Swift::Environment> environment_;
    std::string container_;
};

TEST_F(FileAdapterIntegrationTest, CreatedFileWrittenInOddPiecesReadsBackWhole) {
    // Three chunks plus 12345 bytes, 208953 in all, so the last chunk is partial.
    const std::string data = RandomBytes(3 * kChunk + 12345, 7);
    // The parent folder is made before the file inside it is created.
    environment_->MakeDirectory(Path("dir"));
    {
        auto file = OpenForAppend("dir/made.bin", true);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetSize(), 0u);
        // A new file is empty, so seeking to its end gives 0.
        EXPECT_EQ(file->SeekEnd(0), 0u);
        // Pieces of 7777 bytes never line up with the 65536-byte chunks.
        WriteInPieces(*file, data, 7777);
        EXPECT_EQ(file->GetSize(), data.size());
    }
    EXPECT_TRUE(ReadAll("dir/made.bin") == data);

    // Positional and asynchronous reads of the same file.
    auto reader = OpenForRead("dir/made.bin", true);
    ASSERT_NE(reader, nullptr);
    PositionalReaderRequest pred;
    // The ioctl fills the request with a positional reader.
    reader->IOCTL(&pred);
    ASSERT_NE(pred.reader, nullptr);
    std::string middle(1000, '\0');
    std::uint64_t done = 0;
    // 1000 bytes from 500 before the first chunk boundary, so the read spans two chunks.
    const Common::Error error = pred.reader->Pread(&middle[0], kChunk - 500, 1000, &done);
    ASSERT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
    // Only the bytes actually read are compared.
    EXPECT_TRUE(middle.substr(0, done) == data.substr(kChunk - 500, 1000));
    Collector collector;
    read_async_ioctl reas;
    reas.offset = 100;
    // The size asked reaches 100 bytes past the end; the collected bytes must stop at the end of
    // the file.
    reas.size = static_cast<std::int64_t>(data.size());
    reas.receiver = &collector;
    reader->IOCTL(&reas);
    EXPECT_TRUE(collector.Wait() == data.substr(100));
}

TEST_F(FileAdapterIntegrationTest, WriteAwayFromTheEndIsRefusedAndSendsNothing) {
    {
        auto file = OpenForAppend("ten.txt", true);
        ASSERT_NE(file, nullptr);
        WriteInPieces(*file, "0123456789", 3);
    }
    auto file = OpenForAppend("ten.txt", false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), 10u);
    // Offset 3 is away from the end of the ten-byte file.
    file->Seek(3);
    std::uint64_t done = 99;
    file->Write("abc", 3, &done);
    // The refused write reports nothing written, and the stored object keeps its ten bytes.
    EXPECT_EQ(done, 0u);
    const Common::Error refused = Common::Error::TakeError(file->last_error());
    EXPECT_EQ(refused.Code(), Common::FileErrorCode::WriteFailed);
    // The refusal comes from one fixed source location in the adapter.
    EXPECT_EQ(refused.Location().line, 351u);
    file->Flush();
    EXPECT_FALSE(file->failed()) << Common::ErrorToString(file->last_error());
    EXPECT_EQ(ReadAll("ten.txt"), "0123456789");

    // At the end the same write appends.
    EXPECT_EQ(file->SeekEnd(0), 10u);
    WriteInPieces(*file, "abc", 2);
    EXPECT_EQ(ReadAll("ten.txt"), "0123456789abc");
}

TEST_F(FileAdapterIntegrationTest, TruncateAndWaitingLocksAreNotSupported) {
    auto file = OpenForAppend("locked.txt", true);
    ASSERT_NE(file, nullptr);
    // Truncation is refused from its own source location.
    file->Truncate(0);
    EXPECT_EQ(Common::Error::TakeError(file->last_error()).Location().line, 384u);
    // A waiting lock is refused; the non-waiting lock and the unlock below leave the adapter
    // unfailed.
    file->Lock(0, 1, true);
    EXPECT_EQ(Common::Error::TakeError(file->last_error()).Code(), Common::FileErrorCode::NotSupported);
    file->Lock(0, 1, false);
    file->Unlock(0, 1);
    EXPECT_FALSE(file->failed()) << Common::ErrorToString(file->last_error());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
