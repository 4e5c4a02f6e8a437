/*
 * Tests ToHostStatus, which turns a Common::Error into the int status handed to the host. Three
 * codes are renamed to backend codes, every other listed code passes through unchanged, and codes
 * above INT_MAX keep their bit pattern as an int. An empty error, or a code of zero even with a
 * message, gives 0. Only the outer error's code is used. It also pins the numeric values of
 * BackendErrorCode.
 */
#include "core/network/storage/backend/rio_dir/host_status.h"

#include <gtest/gtest.h>

namespace Network {
namespace Storage {
namespace Backend {
namespace {

// The same site is used for every error built here, since only the code should affect the status.
constexpr Common::ErrorLocation kSite =
    Common::MakeErrorLocation("core/network/storage/backend/rio_dir/test", "Status", 1);

TEST(HostStatusTest, ConvertsErrorsToHostStatus) {
    struct Case {
        Common::ErrorCode code;
        int status;
    };
    constexpr Case kCases[] = {
        {0x40011, 0x2850002},  // not found
        {0x40013, 0x2850011},  // already exists
        {0x4000e, 0x2850012},  // not supported
        {0x4001f, 0x4001f},    {0x40025, 0x40025},     {0x2850003, 0x2850003},
        {0x2850006, 0x2850006}, {0x2800194, 0x2800194}, {0x2260007, 0x2260007},
        {0x3b0001, 0x3b0001},  {0xFFF2, 0xFFF2},       {0x80000001, static_cast<int>(0x80000001)},
    };
    for (const Case& c : kCases) {
        // std::hex makes a failure message show the code in the same form as the table.
        EXPECT_EQ(ToHostStatus(Common::Error(c.code, kSite)), c.status) << std::hex << c.code;
    }
    EXPECT_EQ(ToHostStatus(Common::Error()), 0);
    EXPECT_EQ(ToHostStatus(Common::Error(0, "message", kSite)), 0);
}

TEST(HostStatusTest, OnlyTheTopCodeCounts) {
    Common::Error error(0x40007, kSite);
    // The cause alone would map to not found, but it is ignored and the outer code comes through.
    error.AttachCause(Common::Error(0x40011, kSite));
    EXPECT_EQ(ToHostStatus(error), 0x40007);
}

TEST(HostStatusTest, BackEndCodes) {
    // The mount tests compare host statuses against these raw values, so they are pinned here.
    EXPECT_EQ(BackendErrorCode::NotFound, 0x2850002u);
    EXPECT_EQ(BackendErrorCode::HandleBusy, 0x2850003u);
    EXPECT_EQ(BackendErrorCode::HandlesOpen, 0x2850004u);
    EXPECT_EQ(BackendErrorCode::QueueFull, 0x2850006u);
    EXPECT_EQ(BackendErrorCode::NotOpenForReading, 0x2850007u);
    EXPECT_EQ(BackendErrorCode::PathInUse, 0x2850008u);
    EXPECT_EQ(BackendErrorCode::ListingBufferTooSmall, 0x2850009u);
    EXPECT_EQ(BackendErrorCode::ListingEnded, 0x285000au);
    EXPECT_EQ(BackendErrorCode::AlreadyExists, 0x2850011u);
    EXPECT_EQ(BackendErrorCode::NotSupported, 0x2850012u);
}

}  // namespace
}  // namespace Backend
}  // namespace Storage
}  // namespace Network
