// Connect against the test bed (scripts/with-testbed): an endpoint of the
// real Keystone v3 catalogue, and the root of the client Connect makes,
// which lists the account's containers. A missing variable fails the test:
// a broken test bed must never pass silently.
#include "core/network/storage/swift/client/client_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/client.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::Required;
using Storage::Testing::RandomName;

// The one public object-store endpoint of the test bed's v3 catalogue.
std::vector<Keystone::ServiceEndpoint> CatalogueEndpoints() {
    const std::string keystone = Required("KEYSTONE_URL");
    const std::string user_id = Required("KS_USER_ID");
    const std::string project_id = Required("KS_PROJECT_ID");
    const std::string password = Required("KS_PASSWORD");
    if (keystone.empty() || user_id.empty() || project_id.empty() || password.empty()) return {};
    std::shared_ptr<Keystone::Client> identity =
        Keystone::MakeClient(Keystone::ApiVersion::V3, Http::Testing::Connection(keystone), Http::TlsParameters());
    identity->SetUserId(user_id);
    identity->SetProjectId(project_id);
    identity->SetPassword(password);
    return identity->CreateServiceCatalogue()->GetEndpoints(Keystone::InterfaceType::Public, "", "");
}

TEST(SwiftClientFactoryIntegrationTest, TheRootOfAConnectedClientListsTheAccountsContainers) {
    const std::string storage = Required("KS_STORAGE_URL");
    const std::vector<Keystone::ServiceEndpoint> endpoints = CatalogueEndpoints();
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].host + endpoints[0].path, storage);

    // With a lock directory, as a mount configures one: Connect sends
    // nothing; the first token and request come with the root.
    PosixTesting::TempDir lock_dir;
    std::unique_ptr<rio_dir> lock(MakeLocalDir(lock_dir.path()));
    const std::string chunks = RandomName("zov-factory-chunks-");
    UserSettings user;
    user.chunk_storage_path = Utf8ToUtf16("/" + chunks + "/nodes");
    std::shared_ptr<Client> client = Connect(kSwiftStorageType, user, ClientSettings(), endpoints[0], lock);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_NE(client->GetConnectionContext()->lock_storage, nullptr);

    std::unique_ptr<rio_dir> root(client->OpenRootDirectory());
    ASSERT_NE(root, nullptr);

    // More containers than one listing page holds (the test bed's limit
    // is 3), made through the root itself.
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(RandomName("zov-factory-"));
        root->CreateDir(Utf8ToUtf16(made.back()).c_str(), nullptr);
        ASSERT_FALSE(root->failed()) << Common::ErrorToString(root->last_error());
    }

    std::set<std::string> listed;
    std::unique_ptr<i_dir::iterator> iterator(root->GetIterator());
    ASSERT_NE(iterator, nullptr) << Common::ErrorToString(root->last_error());
    while (!iterator->failed()) {
        listed.insert(ToUtf8(iterator->GetName()));
        EXPECT_EQ(iterator->GetType(), static_cast<std::uint32_t>(entry_directory)) << ToUtf8(iterator->GetName());
        iterator->Next();
    }
    EXPECT_EQ(iterator->last_error().Code(), Common::FileErrorCode::EndOfFile)
        << Common::ErrorToString(iterator->last_error());
    iterator.reset();
    EXPECT_EQ(listed.count(chunks), 1u) << "opening the root made the chunk container";
    for (const std::string& container : made) EXPECT_EQ(listed.count(container), 1u) << container;

    auto environment = CreateEnvironment(client->GetConnectionContext(), u"");
    environment->RemoveDirectory(chunks, "nodes/");
    environment->RemoveContainer(chunks);
    for (const std::string& container : made) environment->RemoveContainer(container);
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
