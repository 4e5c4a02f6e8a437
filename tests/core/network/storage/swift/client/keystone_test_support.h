#ifndef TESTS_CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_STORAGE_SWIFT_CLIENT_KEYSTONE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/common/text_conversion.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace Testing {

// The identity error 0x40021 raised at (function, line) of the
// identity-service code, with its catalogue text ("Unsupported file type.";
// empty while no catalogue is loaded, as in these tests).
inline ::testing::AssertionResult IsUnsupportedAnswer(const Common::Error& error,
                                                      const char* function, std::uint32_t line) {
    const Common::ErrorLocation where = error.Location();
    const char16_t* catalogue = Common::GetMessageText(Common::MessageKey::UnsupportedFileType);
    const std::u16string expected_message = catalogue != nullptr ? catalogue : u"";
    std::string message;
    const std::u16string wide = error.Message();
    Common::Utf16ToUtf8(message, wide.c_str(), wide.size());
    const bool same_file =
        where.file != nullptr &&
        std::strcmp(where.file, "core/network/storage/swift/client/keystone") == 0;
    const bool same_function = where.function != nullptr && std::strcmp(where.function, function) == 0;
    if (error.Code() == Common::FileErrorCode::UnsupportedFileType && same_file && same_function &&
        where.line == line && wide == expected_message) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << Common::ErrorToString(error) << " \"" << message << "\", expected 0x40021 at "
           << function << ":" << line;
}

}  // namespace Testing
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
