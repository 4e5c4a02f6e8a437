// Asynchronous reads ("REAS") through the read adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/network/storage/common/file_open.h"
#include "core/network/storage/common/storage_ioctl.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/core/network/storage/common/storage_double.h"

namespace Network {
namespace Storage {
namespace {

using Testing::ManualTaskManager;
using Testing::MemoryStore;
using Testing::StorageCall;
using Testing::TestEnvironment;

using Calls = std::vector<std::string>;
using Piece = std::pair<std::int64_t, std::uint64_t>;

constexpr char16_t kPath[] = u"/box/big.bin";
// 1,048,576 bytes; the two-mebibyte pieces are 2,097,152 bytes, as the logged read sizes show.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr Common::ErrorCode kServerError = 0x28001f4;

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 7 repeats every 256 bytes, but adding i / 251 shifts the pattern every 251 bytes, so a
    // piece delivered at the wrong offset would not compare equal.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// What the receivers of one read saw; outlives them.
class ReadRecord {
public:
    // Locked because the receiver is called on the task's thread while the test thread reads the
    // record.
    void Data(std::int64_t offset, const std::uint8_t* bytes, std::uint64_t count) {
        std::lock_guard<std::mutex> hold(mutex_);
        pieces_.emplace_back(offset, count);
        bytes_.append(reinterpret_cast<const char*>(bytes), count);
    }
    // Records the result and the calling thread, then wakes any waiter.
    void Complete(const Common::Error& result) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++completions_;
        result_ = result;
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }
    bool WaitForCompletion() {
        std::unique_lock<std::mutex> hold(mutex_);
        // Waits at most 10 seconds and returns false if no completion arrived by then.
        return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return completions_ > 0; });
    }
    // Each accessor copies under the lock, so the test can read while the task may still be
    // writing.
    std::vector<Piece> pieces() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return pieces_;
    }
    std::string bytes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return bytes_;
    }
    int completions() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return completions_;
    }
    Common::Error result() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return result_;
    }
    std::thread::id thread() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Piece> pieces_;
    std::string bytes_;
    int completions_ = 0;
    Common::Error result_;
    std::thread::id thread_;
};

// The error the receivers throw; tests compare its code with the completion result.
const Common::Error kReceiverError(0x2850099, Common::MakeErrorLocation("tests/receiver", "Receive", 1));

// Records into a ReadRecord; can be told to throw from OnData, or from
// OnComplete when the read succeeded.
class Receiver : public read_async_ioctl::callback {
public:
    explicit Receiver(ReadRecord& record) : record_(record) {}
    virtual ~Receiver() = default;

    void OnData(std::int64_t offset, const std::uint8_t* bytes, std::uint64_t count) override {
        record_.Data(offset, bytes, count);
        // Throws only after recording, so the piece that triggered the throw still counts as
        // delivered.
        if (throw_on_data) kReceiverError.Throw();
    }
    void OnComplete(const Common::Error& result) override {
        record_.Complete(result);
        // Throws only when the result is a success.
        if (throw_on_success && result.Succeeded()) kReceiverError.Throw();
    }

    bool throw_on_data = false;
    bool throw_on_success = false;

private:
    ReadRecord& record_;
};

// Frees itself when told the read is over, then throws.
class SelfDeletingReceiver final : public Receiver {
public:
    using Receiver::Receiver;
    void OnComplete(const Common::Error& result) override {
        Receiver::OnComplete(result);
        // The result is read before delete, and afterwards only this local flag is used, so no
        // member of the freed object is touched.
        const bool fail = result.Succeeded();
        delete this;
        // Throws after the object is gone, so the adapter must handle the throw without calling or
        // touching the receiver again.
        if (fail) kReceiverError.Throw();
    }
};

class ReadAsyncTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    // A new store and environment (for each case of a table).
    void Reset() {
        // A fresh store and environment for each table row, so no log, data or read limit carries
        // over.
        store_ = std::make_shared<MemoryStore>();
        environment_ = std::make_shared<TestEnvironment>(store_, std::make_shared<ManualTaskManager>());
    }

    // Opens the adapter over data, starts the read and lets the adapter go,
    // so that the storage file's release ("Release") marks the task's end.
    void StartRead(const std::string& data, std::int64_t offset, std::int64_t size,
                   read_async_ioctl::callback* receiver) {
        store_->Put(kPath, data);
        // The adapter is a local that is destroyed on return, so the task must keep the storage
        // file alive itself.
        auto file = MakeRIFile(environment_, kPath, true);
        store_->ClearLog();
        read_async_ioctl request;
        request.offset = offset;
        request.size = size;
        request.receiver = receiver;
        file->IOCTL(&request);
        // Problems with a started read are reported through the receiver's completion, not through
        // the adapter's error.
        EXPECT_FALSE(file->failed()) << "the request itself sets no error";
    }

    // True once the task has ended and let go of the file (bounded).
    bool WaitForTheEnd() {
        return Common::Testing::WaitUntil([this] {
            const Calls log = store_->Log();
            // The trailing "Release" marks that the task has completed and let go of the file;
            // WaitUntil bounds the wait.
            return !log.empty() && log.back() == "Release";
        });
    }

    // The reads the task made.
    Calls Reads() {
        Calls reads = store_->Log();
        // Drops the trailing Release so comparisons see only the reads.
        if (!reads.empty() && reads.back() == "Release") reads.pop_back();
        return reads;
    }

    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<TestEnvironment> environment_;
};

// A size of 0 still completes once, with success, on the task's thread, and makes no read.
TEST_F(ReadAsyncTest, EmptyRangeCompletesOnAnotherThreadWithoutData) {
    ReadRecord record;
    Receiver receiver(record);
    StartRead("0123456789", 3, 0, &receiver);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(record.completions(), 1);
    EXPECT_TRUE(record.result().Succeeded());
    EXPECT_NE(record.thread(), std::this_thread::get_id());
    EXPECT_TRUE(record.pieces().empty());
    EXPECT_TRUE(Reads().empty());
}

// Row 1: 5 MiB arrives as 2 + 2 + 1 MiB. Row 2: a store that answers at most 1.5 MiB gives 1.5 MiB
// for the first 2 MiB request, then the remaining 1.5 MiB. Row 3: a 100-byte file read from 50 for
// 1000 gets 50 bytes, then a read of 950 at 100 gets 0, which ends the range.
TEST_F(ReadAsyncTest, RangesArriveInPiecesOfAtMostTwoMebibytes) {
    const struct {
        std::size_t data_size;
        std::uint64_t read_limit;  // what one read answers at most
        std::int64_t offset;
        std::int64_t size;
        std::vector<Piece> pieces;
        Calls reads;
    } kCases[] = {
        {5 * kMiB, ~std::uint64_t{0}, 0, 5 * kMiB,
         {{0, 2 * kMiB}, {2 * kMiB, 2 * kMiB}, {4 * kMiB, kMiB}},
         {"Read 0+2097152 direct", "Read 2097152+2097152 direct", "Read 4194304+1048576 direct"}},
        // A read that answers less gives a smaller piece.
        {3 * kMiB, 1572864, 0, 3 * kMiB,
         {{0, 1572864}, {1572864, 1572864}},
         {"Read 0+2097152 direct", "Read 1572864+1572864 direct"}},
        // A read of 0 bytes (the end of the file) ends the range.
        {100, ~std::uint64_t{0}, 50, 1000, {{50, 50}}, {"Read 50+1000 direct", "Read 100+950 direct"}},
    };
    for (const auto& c : kCases) {
        Reset();
        // Caps how many bytes one store Read answers.
        store_->LimitReads(c.read_limit);
        const std::string data = Pattern(c.data_size);
        ReadRecord record;
        Receiver receiver(record);
        StartRead(data, c.offset, c.size, &receiver);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(record.pieces(), c.pieces) << c.data_size;
        // For row 3, substr stops at the end of the data, so the expected bytes are the 50 bytes
        // from offset 50.
        EXPECT_TRUE(record.bytes() == data.substr(c.offset, c.size)) << c.data_size;
        EXPECT_EQ(record.completions(), 1);
        EXPECT_TRUE(record.result().Succeeded());
        EXPECT_EQ(Reads(), c.reads);
    }
}

// A failing store read gives no piece and completes with the server error; a receiver that throws
// on its first piece ends the range after that piece with the receiver's error.
TEST_F(ReadAsyncTest, FailureOfAReadOrOfTheReceiverEndsTheRange) {
    for (bool receiver_fails : {false, true}) {
        Reset();
        ReadRecord record;
        Receiver receiver(record);
        receiver.throw_on_data = receiver_fails;
        if (!receiver_fails) store_->FailNext(StorageCall::Read, kServerError);
        StartRead(Pattern(5 * kMiB), 0, 5 * kMiB, &receiver);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(record.completions(), 1);
        EXPECT_EQ(record.result().Code(), receiver_fails ? kReceiverError.Code() : kServerError);
        EXPECT_EQ(record.pieces().size(), receiver_fails ? 1u : 0u);
        EXPECT_EQ(Reads().size(), 1u) << "no read after the failure";
    }
}

// A negative size is reported once through the completion as InvalidUsage, and nothing is read.
TEST_F(ReadAsyncTest, NegativeSizeCompletesOnceAsInvalidUsageWithoutReading) {
    ReadRecord record;
    Receiver receiver(record);
    StartRead("0123456789", 0, -1, &receiver);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(record.completions(), 1);
    EXPECT_EQ(record.result().Code(), Common::FileErrorCode::InvalidUsage);
    EXPECT_TRUE(record.pieces().empty());
    EXPECT_TRUE(Reads().empty());
}

TEST_F(ReadAsyncTest, CompletionThatThrowsIsTracedAndNotRepeated) {
    Common::RecordingTraceSink sink;
    ReadRecord record;
    Receiver receiver(record);
    receiver.throw_on_success = true;
    StartRead("0123456789", 0, 10, &receiver);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(record.completions(), 1);
    // The throw from the successful completion does not lead to a second, failing completion.
    EXPECT_TRUE(record.result().Succeeded()) << "the only completion is the success";
    const std::u16string line = u"core/network/storage/common/file_read_async:79: "
                                u"Completion of an asynchronous read failed: Error: 0x02850099";
    int traced = 0;
    // A prefix match, since the traced message may carry more text after the error code.
    for (const auto& message : sink.Messages()) traced += message.text.compare(0, line.size(), line) == 0;
    EXPECT_EQ(traced, 1);
}

TEST_F(ReadAsyncTest, ReceiverThatFreesItselfInItsCompletionIsNotTouchedAgain) {
    // Under AddressSanitizer a second completion is a use after free.
    ReadRecord record;
    // Allocated with new and freed by the receiver itself; the test never deletes it.
    StartRead("0123456789", 0, 10, new SelfDeletingReceiver(record));
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(record.completions(), 1);
    EXPECT_EQ(record.bytes(), "0123456789");
}

TEST_F(ReadAsyncTest, TheReadKeepsTheFileAfterTheAdapterIsGone) {
    // Store reads wait at this gate until it is opened; once one read has arrived, the adapter is
    // already gone.
    auto gate = store_->Hold(StorageCall::Read);
    ReadRecord record;
    Receiver receiver(record);
    StartRead("0123456789", 2, 5, &receiver);  // the adapter is gone on return
    ASSERT_TRUE(gate->WaitForArrivals(1));
    // Nothing has been released yet, so the task still holds the file.
    EXPECT_EQ(store_->Count("Release"), 0) << "the task still holds the file";
    gate->Open();
    ASSERT_TRUE(WaitForTheEnd());
    // Offset 2 for 5 bytes gives "23456".
    EXPECT_EQ(record.bytes(), "23456");
    EXPECT_EQ(record.completions(), 1);
}

TEST_F(ReadAsyncTest, RequestWithoutReceiverIsInvalidUsage) {
    store_->Put(kPath, "0123456789");
    auto file = MakeRIFile(environment_, kPath, true);
    read_async_ioctl request;
    request.size = 10;
    // Without a receiver there is nothing to complete, so the IOCTL itself sets InvalidUsage on
    // the adapter and nothing is read.
    file->IOCTL(&request);
    EXPECT_EQ(file->last_error().Code(), Common::FileErrorCode::InvalidUsage);
    EXPECT_EQ(store_->Count("Read"), 0);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
