// The Swift storage client against the real object store of the test bed:
// opening the root makes the home path and the chunk storage path.
#include "core/network/storage/swift/client/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/include/file/dir.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/environment.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Storage::Testing::RandomName;

TEST(SwiftClientIntegrationTest, OpeningTheRootMakesTheHomePathAndTheChunkStoragePath) {
    auto context = Storage::Testing::TestBedContext(Storage::Testing::TestBedTokens());
    ASSERT_NE(context, nullptr);
    const std::string home_container = RandomName("zov-home-");
    const std::string chunk_container = RandomName("zov-chunks-");
    context->home_path = Utf8ToUtf16("/" + home_container + "/a/b \xC3\xA9");
    auto client = CreateClient(context, Utf8ToUtf16("/" + chunk_container + "/nodes"));
    std::unique_ptr<rio_dir> root(client->OpenRootDirectory());
    ASSERT_NE(root, nullptr);

    auto environment = CreateEnvironment(context, u"");
    EXPECT_TRUE(environment->DoesContainerExist(home_container));
    EXPECT_TRUE(environment->DoesFileExist(home_container, "a/"));
    EXPECT_TRUE(environment->DoesFileExist(home_container, "a/b \xC3\xA9/"));
    EXPECT_TRUE(environment->DoesFileExist(chunk_container, "nodes/"));

    // Without a home path the root is the account: a container is a
    // directory there, also when it is looked up by its name.
    auto account = CreateClient(Storage::Testing::TestBedContext(Storage::Testing::TestBedTokens()), u"");
    std::unique_ptr<rio_dir> account_root(account->OpenRootDirectory());
    ASSERT_NE(account_root, nullptr);
    std::unique_ptr<i_dir::iterator> home(account_root->GetIterator(Utf8ToUtf16(home_container).c_str()));
    ASSERT_NE(home, nullptr) << Common::ErrorToString(account_root->last_error());
    EXPECT_EQ(home->GetType(), static_cast<std::uint32_t>(entry_directory));

    // A second open finds everything in place.
    std::unique_ptr<rio_dir> again(client->OpenRootDirectory());
    EXPECT_NE(again, nullptr);

    for (const auto& folder : {std::make_pair(home_container, std::string("a/b \xC3\xA9/")),
                               std::make_pair(home_container, std::string("a/")),
                               std::make_pair(chunk_container, std::string("nodes/"))}) {
        environment->RemoveDirectory(folder.first, folder.second);
    }
    environment->RemoveContainer(home_container);
    environment->RemoveContainer(chunk_container);
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
