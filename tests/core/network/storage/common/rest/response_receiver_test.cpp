/*
 * Tests three ResponseReceiver kinds: one growing its own buffer, one writing into a caller's
 * fixed buffer and keeping the excess apart, and SequentialResponse. Shared rules come first: a
 * 404 status makes Write take nothing, and a Reserve far beyond memory still leaves the receiver
 * writable. Kind-specific tests then trace how GetSize, GetBody, FixContentLength and LeaveSpace
 * relate for the two buffer kinds.
 */
#include "core/network/storage/common/rest/response_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/sequential_response.h"

namespace Network {
namespace Storage {
namespace {

// Returns the count the receiver reports through its out-parameter, which is 0 when the status
// makes it refuse the bytes.
std::size_t WriteText(ResponseReceiver& receiver, const std::string& text) {
    std::size_t written = 0;
    receiver.Write(text.data(), text.size(), &written);
    return written;
}

// Copies GetSize bytes from GetData. For the external receiver, that is only what fits in the
// caller's buffer.
std::string Bytes(const ResponseReceiver& receiver) {
    return std::string(reinterpret_cast<const char*>(receiver.GetData()),
                       static_cast<std::size_t>(receiver.GetSize()));
}

struct ReceiverKind {
    const char* name;
    std::function<std::shared_ptr<ResponseReceiver>(std::vector<std::uint8_t>&)> make;
};

// Each maker receives the test's buffer; only the external kind writes into it. The vector is
// declared before the receiver so it outlives it.
std::vector<ReceiverKind> AllKinds() {
    return {
        {"self",
         [](std::vector<std::uint8_t>&) {
             return std::make_shared<ResponseToSelfBufferReceiver>();
         }},
        {"external",
         [](std::vector<std::uint8_t>& buffer) {
             return std::make_shared<ResponseToExternalBufferReceiver>(buffer.data(),
                                                                       buffer.size());
         }},
        {"sequential",
         [](std::vector<std::uint8_t>&) { return std::make_shared<SequentialResponse>(1000); }},
    };
}

// The 0xAA fill shows that the external buffer was never touched. Setting 500 afterwards on the
// same receiver makes it take the next 4 bytes, so the status in force at Write decides.
TEST(ResponseReceiverTest, EveryKindTakesNothingFromA404) {
    for (const ReceiverKind& kind : AllKinds()) {
        std::vector<std::uint8_t> buffer(50, 0xAA);
        std::shared_ptr<ResponseReceiver> receiver = kind.make(buffer);
        receiver->SetStatus(404);
        EXPECT_EQ(WriteText(*receiver, std::string(100, 'x')), 0u) << kind.name;
        EXPECT_EQ(receiver->GetSize(), 0u) << kind.name;
        EXPECT_EQ(receiver->GetBody(), "") << kind.name;
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(50, 0xAA)) << kind.name;
        // Every other status takes the bytes.
        receiver->SetStatus(500);
        EXPECT_EQ(WriteText(*receiver, "body"), 4u) << kind.name;
    }
}

// The 10-byte buffer still holds the 2-byte write after both Reserve calls.
TEST(ResponseReceiverTest, EveryKindSurvivesAnAnnouncedSizeNoMemoryHolds) {
    for (const ReceiverKind& kind : AllKinds()) {
        std::vector<std::uint8_t> buffer(10);
        std::shared_ptr<ResponseReceiver> receiver = kind.make(buffer);
        // A HEAD answer announces the whole object and sends nothing.
        EXPECT_NO_THROW(receiver->Reserve(std::numeric_limits<std::uint64_t>::max())) << kind.name;
        EXPECT_NO_THROW(receiver->Reserve(std::uint64_t{1} << 40)) << kind.name;
        EXPECT_EQ(WriteText(*receiver, "ok"), 2u) << kind.name;
    }
}

// GetContentLength stays 0 until FixContentLength sets it to the 11 bytes received.
TEST(SelfBufferReceiverTest, CollectsWritesInOrder) {
    ResponseToSelfBufferReceiver receiver;
    EXPECT_NE(receiver.GetData(), nullptr);
    EXPECT_EQ(receiver.GetSize(), 0u);
    receiver.Reserve(11);
    EXPECT_EQ(WriteText(receiver, "hello "), 6u);
    EXPECT_EQ(WriteText(receiver, "world"), 5u);
    EXPECT_EQ(Bytes(receiver), "hello world");
    EXPECT_EQ(receiver.GetBody(), "hello world");
    EXPECT_EQ(receiver.GetContentLength(), 0u);
    EXPECT_EQ(receiver.FixContentLength(), 11u);
    EXPECT_EQ(receiver.GetContentLength(), 11u);
}

// Two bytes, three zeros, then one byte make six bytes in all.
TEST(SelfBufferReceiverTest, LeaveSpaceAppendsZeros) {
    ResponseToSelfBufferReceiver receiver;
    WriteText(receiver, "ab");
    receiver.LeaveSpace(3);
    WriteText(receiver, "c");
    EXPECT_EQ(receiver.GetBody(), std::string("ab\0\0\0c", 6));
}

// With capacity 10 and a 25-byte body, the {7, 7, 11} split puts 7 bytes in the buffer, then 3
// more plus 4 to the overflow, then 11 to the overflow. Every split reports each piece as fully
// taken. GetSize and FixContentLength count only the 10 buffered bytes, while GetBody joins the
// buffer and the overflow back into all 25.
TEST(ExternalBufferReceiverTest, BytesBeyondTheCapacityGoToTheOverflow) {
    const std::string body = "0123456789abcdefghijklmno";  // 25 bytes
    const struct {
        const char* name;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {"one write", {25}},
        {"crossing the edge", {7, 7, 11}},
        {"ending at the edge", {10, 15}},
        {"byte by byte", std::vector<std::size_t>(25, 1)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(10, 0);
        ResponseToExternalBufferReceiver receiver(buffer.data(), buffer.size());
        std::size_t offset = 0;
        for (std::size_t piece : c.pieces) {
            EXPECT_EQ(WriteText(receiver, body.substr(offset, piece)), piece) << c.name;
            offset += piece;
        }
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123456789") << c.name;
        EXPECT_EQ(receiver.GetData(), buffer.data()) << c.name;
        EXPECT_EQ(receiver.GetSize(), 10u) << c.name;
        EXPECT_EQ(receiver.GetBody(), body) << c.name;
        EXPECT_EQ(receiver.FixContentLength(), 10u) << c.name;
    }
}

// Capacity 6: "ab" plus three zeros fills five bytes and leaves the last 0xFF. A further
// LeaveSpace(2) would need seven, so it throws and writes nothing.
TEST(ExternalBufferReceiverTest, LeaveSpaceZeroFillsWithinTheRoomAndRefusesBeyondIt) {
    std::vector<std::uint8_t> buffer(6, 0xFF);
    ResponseToExternalBufferReceiver receiver(buffer.data(), buffer.size());
    WriteText(receiver, "ab");
    receiver.LeaveSpace(3);
    EXPECT_EQ(receiver.GetSize(), 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("ab\0\0\0\xFF", 6));
    try {
        receiver.LeaveSpace(2);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), Common::CommonErrorCode::ConditionFailed);
        EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/response_receiver");
        EXPECT_STREQ(error.Location().function, "LeaveSpace");
        EXPECT_EQ(error.Location().line, 133u);
    }
    EXPECT_EQ(receiver.GetSize(), 5u) << "nothing written";
    EXPECT_EQ(buffer[5], 0xFF);
    // Fills the last byte; from here only LeaveSpace(0) succeeds.
    receiver.LeaveSpace(1);
    EXPECT_NO_THROW(receiver.LeaveSpace(0)) << "a full buffer still has room for nothing";
    EXPECT_THROW(receiver.LeaveSpace(1), Common::Error);
    EXPECT_EQ(receiver.GetSize(), 6u);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
