/*
 * Tests SequentialResponse, a handover between a producer that queues pieces with Write or
 * LeaveSpace and ends the transfer with Finish, and a consumer that copies bytes into its own
 * memory with AppendBuffer and blocks until they arrive or Finish is called. The tests check
 * several rules. Nothing beyond the expected size is ever copied, and asking for more records
 * Corrupted. Finish wakes a waiting consumer and keeps an earlier error. Pieces queued even after
 * Finish are still delivered. A two-thread stress run with random sizes ends with the right bytes
 * and error. RunConsumer bounds each blocking run so that a hang becomes a failure.
 */
#include "core/network/storage/common/rest/sequential_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "tests/core/common/sync_test_support.h"

namespace Network {
namespace Storage {
namespace {

// How long RunConsumer waits for one consumer run before it ends the wait with Finish and reports
// the run as late.
constexpr auto kBound = std::chrono::seconds(20);

std::size_t WriteText(SequentialResponse& response, const std::string& text) {
    std::size_t written = 0;
    // Write reports through written how much it accepted; in the first test it takes all ten bytes
    // although only eight are expected, so the limit is applied on the consumer's side.
    response.Write(text.data(), text.size(), &written);
    return written;
}

// Runs the consumer on a thread of its own and waits a bounded time for
// it; a consumer still blocked then is released by Finish, so the test
// fails instead of hanging.
bool RunConsumer(SequentialResponse& response, const std::function<void()>& consumer) {
    // A packaged task carries anything the consumer throws to the future, so it comes out of get
    // on this thread after the join.
    std::packaged_task<void()> task(consumer);
    std::future<void> finished = task.get_future();
    std::thread thread(std::move(task));
    const bool in_time = finished.wait_for(kBound) == std::future_status::ready;
    // A consumer blocked in AppendBuffer only returns once something arrives or Finish is called,
    // so without this the join below would hang.
    if (!in_time) response.Finish(Common::SuccessError());
    thread.join();
    finished.get();
    return in_time;
}

// Expected size 8 and ten bytes written: the first read copies "abcdefgh". The next read of two
// bytes lies wholly beyond the expected size.
TEST(SequentialResponseTest, StopsAtTheExpectedSizeAndFailsAnOverRead) {
    SequentialResponse response(8);
    EXPECT_EQ(WriteText(response, "abcde"), 5u);
    EXPECT_EQ(WriteText(response, "fghij"), 5u);
    std::string out(10, '.');
    response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 8);
    EXPECT_EQ(out, "abcdefgh..");
    EXPECT_EQ(response.GetContentLength(), 8u);
    EXPECT_TRUE(response.GetError().Succeeded());

    // Nothing is copied and the content length stays at 8, but the response now holds Corrupted,
    // located in AppendBuffer.
    response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[8]), 2);
    EXPECT_EQ(out, "abcdefgh..") << "nothing beyond the expected size is copied";
    EXPECT_EQ(response.GetContentLength(), 8u);
    const Common::Error error = response.GetError();
    EXPECT_EQ(error.Code(), Common::FileErrorCode::Corrupted);
    EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/sequential_response");
    EXPECT_STREQ(error.Location().function, "AppendBuffer");
    EXPECT_EQ(error.Location().line, 54u);
    // The producer never called Finish, so the over-read alone does not end the response.
    EXPECT_FALSE(response.IsDone());
}

// Expected size 4 and six bytes written: four bytes are taken, then one more byte is asked for,
// which sets Corrupted.
TEST(SequentialResponseTest, FinishKeepsTheOverReadTheConsumerFound) {
    SequentialResponse response(4);
    WriteText(response, "abcdef");
    std::string out(5, '.');
    response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 4);
    response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[4]), 1);
    ASSERT_EQ(response.GetError().Code(), Common::FileErrorCode::Corrupted);

    // The transfer itself went well; the body was still longer than expected.
    response.Finish(Common::SuccessError());
    // Finish ends the response but does not replace the consumer's Corrupted with its own success.
    EXPECT_TRUE(response.IsDone());
    const Common::Error error = response.GetError();
    EXPECT_EQ(error.Code(), Common::FileErrorCode::Corrupted);
    EXPECT_STREQ(error.Location().function, "AppendBuffer");
    EXPECT_EQ(out, "abcd.");
}

// The consumer waits on an empty response until another thread calls Finish. It then returns with
// nothing copied, and every later AppendBuffer returns at once.
TEST(SequentialResponseTest, FinishReleasesAWaitingConsumerAndEveryLaterCall) {
    SequentialResponse response(100);
    std::atomic<bool> waiting{false};
    std::string out(4, '.');
    // The finisher waits until the consumer has flagged that it is about to call AppendBuffer, so
    // Finish lands while the consumer waits rather than before it starts.
    std::thread finisher([&] {
        ASSERT_TRUE(Common::Testing::WaitUntil([&] { return waiting.load(); }));
        // The consumer is about to wait or waits already.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response.Finish(Common::SuccessError());
    });
    EXPECT_TRUE(RunConsumer(response, [&] {
        waiting = true;
        response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 4);
    }));
    finisher.join();
    EXPECT_EQ(out, "....");
    EXPECT_EQ(response.GetContentLength(), 0u);
    EXPECT_TRUE(response.IsDone());
    EXPECT_TRUE(response.GetError().Succeeded());
    // Each of these runs would report a late consumer if a done response still blocked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(RunConsumer(
            response, [&] { response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 4); }))
            << "call " << i;
    }
}

// Expected size 9. "abc" is written before Finish, and "de" plus two bytes of LeaveSpace come
// after it. The consumer asks for nine bytes and gets a, b, c, d, e and two zero bytes, 7 in all,
// while the last two places keep their dots.
TEST(SequentialResponseTest, PiecesQueuedBeforeAndAfterFinishAreStillHandedOver) {
    SequentialResponse response(9);
    WriteText(response, "abc");
    // A failing Finish: its code is what the last check expects the consumer to read back.
    response.Finish(Common::Error(0x2260038, Common::MakeErrorLocation("t", "t", 1)));
    WriteText(response, "de");
    response.LeaveSpace(2);
    std::string out(9, '.');
    EXPECT_TRUE(RunConsumer(
        response, [&] { response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 9); }));
    EXPECT_EQ(out, std::string("abcde\0\0..", 9));
    EXPECT_EQ(response.GetContentLength(), 7u);
    EXPECT_TRUE(response.IsDone());
    EXPECT_EQ(response.GetError().Code(), 0x2260038u)
        << "the consumer learns why it got fewer bytes";
}

// Written bytes are only queued for AppendBuffer and never kept as a readable body: size 0, empty
// body, though GetData is not null. FixContentLength counts bytes handed to the consumer, 0 before
// the read and 4 after it.
TEST(SequentialResponseTest, KeepsNoBytesToRead) {
    SequentialResponse response(4);
    WriteText(response, "abcd");
    EXPECT_EQ(response.GetSize(), 0u);
    EXPECT_EQ(response.GetBody(), "");
    EXPECT_NE(response.GetData(), nullptr);
    EXPECT_EQ(response.FixContentLength(), 0u);
    response.Reserve(1000);
    std::string out(4, '.');
    response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 4);
    EXPECT_EQ(response.FixContentLength(), 4u);
}

// The storage file's read asks for the content length on the producer's
// side while the consumer is inside AppendBuffer: here the consumer has taken
// the first piece and waits for the next one. Nothing else orders the two
// threads, so ThreadSanitizer reports a count read without the mutex.
TEST(SequentialResponseTest, ContentLengthMayBeAskedWhileTheConsumerTakesBytes) {
    // Expected size 6 with "abc" queued. The consumer asks for six bytes, takes three and then
    // waits. The producer polls FixContentLength until it reads 3 and only then writes "def",
    // which completes the same AppendBuffer call.
    SequentialResponse response(6);
    WriteText(response, "abc");
    std::string out(6, '.');
    bool first_piece_seen = false;
    EXPECT_TRUE(RunConsumer(response, [&] {
        std::thread producer([&] {
            first_piece_seen =
                Common::Testing::WaitUntil([&] { return response.FixContentLength() == 3; });
            WriteText(response, "def");
        });
        response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&out[0]), 6);
        producer.join();
    }));
    EXPECT_TRUE(first_piece_seen);
    EXPECT_EQ(out, "abcdef");
    EXPECT_EQ(response.FixContentLength(), 6u);
}

// One stress scenario: expected is the size given to SequentialResponse, and produced may be
// larger or smaller than it.
struct StressCase {
    const char* name;
    std::size_t expected;
    std::size_t produced;  // bytes the producer delivers
    bool fail_at_end;      // Finish with a transport error instead of success
};

// The producer writes random pieces (now and then a run of zeros through
// LeaveSpace) and finishes; the consumer takes random amounts, never more
// than the expected size leaves, on another thread; once it has them all it
// asks for one byte more, which must fail when the producer sent too much.
void RunStress(const StressCase& c, std::uint32_t seed) {
    // The seed alone fixes piece sizes, zero runs and take sizes, so a failing case can be rerun
    // with the seed from its message.
    std::mt19937 random(seed);
    std::string stream(c.produced, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // Letters a to z from the index; the term i / 251 shifts the pattern every 251 bytes, so a
        // misplaced piece rarely matches by chance.
        stream[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    std::vector<std::size_t> pieces;
    std::vector<bool> zero_piece;
    for (std::size_t offset = 0; offset < stream.size();) {
        // Pieces of 1 to 3000 bytes, with the last one cut to what is left of the stream.
        const std::size_t size = std::min<std::size_t>(1 + random() % 3000, stream.size() - offset);
        const bool zeros = random() % 16 == 0;
        // About one piece in sixteen is sent through LeaveSpace, so the reference stream is zeroed
        // there to match the zero bytes the consumer will receive.
        if (zeros) std::fill(stream.begin() + offset, stream.begin() + offset + size, '\0');
        pieces.push_back(size);
        zero_piece.push_back(zeros);
        offset += size;
    }
    std::vector<std::size_t> takes;
    for (int i = 0; i < 2000; ++i) takes.push_back(1 + random() % 5000);

    SequentialResponse response(c.expected);
    const Common::Error failure(0x2260038, Common::MakeErrorLocation("t", "t", 1));
    std::thread producer([&] {
        std::size_t offset = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (zero_piece[i]) {
                response.LeaveSpace(pieces[i]);
            } else {
                std::size_t written = 0;
                response.Write(stream.data() + offset, pieces[i], &written);
                ASSERT_EQ(written, pieces[i]);
            }
            offset += pieces[i];
            // A yield every seventh piece varies how producer and consumer interleave.
            if (i % 7 == 0) std::this_thread::yield();
        }
        response.Finish(c.fail_at_end ? failure : Common::SuccessError());
    });

    // Eight spare bytes past the expected size give the final one-byte over-read real memory to
    // land in; their dots show whether anything was written there.
    std::string received(c.expected + 8, '.');
    std::size_t calls = 0;
    const bool in_time = RunConsumer(response, [&] {
        for (std::size_t take : takes) {
            ++calls;
            // The consumer writes at its current content length and asks for at most what the
            // expected size still leaves. Once it has everything it asks for one byte more, which
            // must copy nothing.
            const std::uint64_t before = response.GetContentLength();
            const std::uint64_t want =
                before < c.expected ? std::min<std::uint64_t>(take, c.expected - before) : 1;
            response.AppendBuffer(reinterpret_cast<std::uint8_t*>(&received[before]), want);
            // A call that copies nothing means the stream ended after Finish, or the over-read was
            // refused, so the loop stops.
            if (response.GetContentLength() == before) break;
        }
    });
    producer.join();
    ASSERT_TRUE(in_time) << c.name << " seed " << seed;

    // For "more than expected", 200000 and 230000 give 200000. For the early endings, 300000 and
    // 120000 give 120000.
    const std::size_t delivered = std::min(c.expected, c.produced);
    EXPECT_EQ(response.GetContentLength(), delivered) << c.name << " seed " << seed;
    const auto mismatch =
        std::mismatch(stream.begin(), stream.begin() + delivered, received.begin());
    EXPECT_TRUE(mismatch.first == stream.begin() + delivered)
        << c.name << " seed " << seed << ": first wrong byte at "
        << (mismatch.first - stream.begin());
    EXPECT_EQ(received.find_first_not_of('.', delivered), std::string::npos)
        << c.name << " seed " << seed << ": bytes beyond the delivered ones";
    const Common::ErrorCode code = response.GetError().Code();
    // Too many produced bytes give Corrupted even though Finish reported success. An early end
    // keeps the code Finish passed, and with a successful Finish the code is 0 although fewer
    // bytes came.
    if (c.produced > c.expected) {
        EXPECT_EQ(code, Common::FileErrorCode::Corrupted) << c.name << " seed " << seed;
    } else if (c.fail_at_end) {
        EXPECT_EQ(code, failure.Code()) << c.name << " seed " << seed;
        EXPECT_TRUE(response.IsDone());
    } else {
        EXPECT_EQ(code, 0u) << c.name << " seed " << seed;
    }
}

// Four scenarios, each run with seeds 1 to 4.
TEST(SequentialResponseStressTest, TwoThreadsWithRandomPieceSizes) {
    const StressCase cases[] = {
        {"exact", 300000, 300000, false},
        {"ends early with a failure", 300000, 120000, true},
        {"ends early without one", 300000, 120000, false},
        {"more than expected", 200000, 230000, false},
    };
    for (const StressCase& c : cases) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) RunStress(c, seed);
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
