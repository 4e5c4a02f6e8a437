#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_REST_STAND_IN_FILE_TEST_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_REST_STAND_IN_FILE_TEST_H

// The fixture of tests of the requests a storage file sends: a Swift file of
// container "c" over a fresh connection to the HTTP stand-in, and the
// requests the stand-in received, each in the words of the test's own
// description.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Testing {

class StandInFileTest : public ::testing::Test {
protected:
    using Description = std::string (*)(const Network::Testing::RecordedRequest& request);

    explicit StandInFileTest(Description describe) : describe_(describe) {}

    // The settings are the defaults as configure leaves them. The file's
    // trace lines on stderr are captured.
    std::shared_ptr<RestFile> OpenFile(const std::string& name, bool truncate,
                                       const std::function<void(ClientSettings&)>& configure = {}) {
        context_ = MakeContext(MakeHttpClient(stand_in_.Url()), std::make_shared<CountingTokenProvider>());
        if (configure) configure(context_->settings);
        environment_ = Swift::CreateEnvironment(context_, u"");
        testing::internal::CaptureStderr();
        return std::make_shared<Swift::File>(environment_, "c", name, truncate, false);
    }

    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        for (const Network::Testing::RecordedRequest& request : stand_in_.Requests()) {
            lines.push_back(describe_(request));
        }
        return lines;
    }

    static void Append(RestFile& file, const std::string& bytes) {
        file.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    Network::Testing::HttpStandIn stand_in_;
    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Swift::Environment> environment_;

private:
    const Description describe_;
};

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
