// A mount of the test bed (scripts/with-testbed) through its configuration
// file: the identity service's v3 catalogue gives the store, whose root lists
// the account's containers; the chunk and home containers are made when
// missing; a password with characters beyond ASCII reaches the identity
// service intact. A missing variable fails the test.
#include "core/network/storage/backend/rio_dir/swift/param_parser.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::Optional;
using Network::Testing::Required;
using Storage::Testing::RandomName;

// Appends every byte of the chunk and returns the full size*count, because libcurl treats any
// smaller return as an error and aborts the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once per header line; a line such as "X-Subject-Token: abc\r\n" is matched
// case-insensitively on its name, so the stored value becomes "abc". Every line, matching or not,
// returns its full length so the transfer continues.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* out) {
    const std::string line(data, size * count);
    const std::string name = "x-subject-token:";
    // Requires at least one character after the colon; a bare "x-subject-token:" line is ignored.
    if (line.size() > name.size()) {
        std::string lower = line.substr(0, name.size());
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // A later matching header overwrites an earlier one.
        if (lower == name) {
            std::string value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            *static_cast<std::string*>(out) = value;
        }
    }
    // Non-token headers are consumed too.
    return size * count;
}

// status stays 0 when curl cannot start or the request fails, so every caller's comparison against
// 201, 200 or 204 treats that as a failure.
struct Answer {
    long status = 0;
    std::string body;
    std::string subject_token;
};

// One request to the identity service's v3 API, bounded in time.
Answer Call(const char* method, const std::string& path, const std::string& token, const std::string& body) {
    // Every early or late exit returns this same object, so an unsent request yields status 0 with
    // empty body and token.
    Answer answer;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return answer;
    const std::string url = Required("KEYSTONE_URL") + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // Anonymous calls, such as the admin login, send no X-Auth-Token header.
    if (!token.empty()) headers = curl_slist_append(headers, ("X-Auth-Token: " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // With no body, the request carries no payload; the verb comes only from
    // CURLOPT_CUSTOMREQUEST.
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // Caps the whole request at 60 seconds so an unreachable identity service fails the test
    // instead of hanging it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.subject_token);
    // The status is read only after a completed transfer; HTTP error codes still arrive here as
    // CURLE_OK.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The header list must outlive curl_easy_perform, so it is freed only afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// The parse result is ignored; malformed text leaves a null value, whose member lookups then give
// empty strings, such as an empty user id.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// A user of the test bed's project whose password is not ASCII, made with
// the administrator's credentials and deleted again.
class NonAsciiUser {
public:
    // Each step needs the previous one: admin login gives the token, the token creates the user,
    // the user id and the looked-up role id form the grant. A failed step is recorded and the rest
    // are skipped.
    NonAsciiUser() : name_(RandomName("zov-config-")) {
        Json::Value auth;
        auth["auth"]["identity"]["methods"].append("password");
        Json::Value& user = auth["auth"]["identity"]["password"]["user"];
        user["name"] = Required("KS_ADMIN_USER");
        user["domain"]["id"] = "default";
        user["password"] = Required("KS_ADMIN_PASSWORD");
        auth["auth"]["scope"]["project"]["name"] = Required("KS_ADMIN_PROJECT");
        auth["auth"]["scope"]["project"]["domain"]["id"] = "default";
        const Answer login = Call("POST", "/v3/auth/tokens", "", Json::FastWriter().write(auth));
        if (login.status != 201) {
            ADD_FAILURE() << "admin login: " << login.status << " " << login.body;
            return;
        }
        // The token arrives in the response header, not the body.
        admin_token_ = login.subject_token;

        Json::Value made;
        made["user"]["name"] = name_;
        made["user"]["password"] = password();
        made["user"]["domain_id"] = Required("KS_USER_DOMAIN_ID");
        const Answer created = Call("POST", "/v3/users", admin_token_, Json::FastWriter().write(made));
        if (created.status != 201) {
            ADD_FAILURE() << "create user: " << created.status << " " << created.body;
            return;
        }
        // id_ is set only once the user exists, so the destructor deletes only a user that was
        // really made.
        id_ = Parse(created.body)["user"]["id"].asString();

        // An empty KS_ROLE falls back to swiftoperator.
        const std::string role_name = Optional("KS_ROLE").empty() ? "swiftoperator" : Optional("KS_ROLE");
        const Answer roles = Call("GET", "/v3/roles?name=" + role_name, admin_token_, "");
        const Json::Value list = Parse(roles.body)["roles"];
        // The name filter may return none or several roles; only exactly one is accepted so the
        // grant is unambiguous.
        if (roles.status != 200 || list.size() != 1) {
            ADD_FAILURE() << "role lookup: " << roles.status << " " << roles.body;
            return;
        }
        const Answer granted = Call("PUT",
                                    "/v3/projects/" + Required("KS_PROJECT_ID") + "/users/" + id_ + "/roles/" +
                                        list[0]["id"].asString(),
                                    admin_token_, "");
        // The grant answers 204 with no body on success.
        if (granted.status != 204) ADD_FAILURE() << "role grant: " << granted.status << " " << granted.body;
    }
    // Uses the admin token kept from construction; a user that was never made is not deleted.
    ~NonAsciiUser() {
        if (!id_.empty()) {
            const Answer deleted = Call("DELETE", "/v3/users/" + id_, admin_token_, "");
            EXPECT_EQ(deleted.status, 204) << deleted.body;
        }
    }
    // A copy would delete the same user twice from two destructors.
    NonAsciiUser(const NonAsciiUser&) = delete;
    NonAsciiUser& operator=(const NonAsciiUser&) = delete;

    // True once the user exists.
    bool ready() const { return !id_.empty(); }
    const std::string& name() const { return name_; }
    // Latin-1 letters, one above U+00FF (its low byte is 0) and one outside
    // the basic plane.
    static std::string password() { return "p\xC3\xA4ss-\xC4\x80-\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91"; }

private:
    std::string name_;
    std::string admin_token_;
    std::string id_;
};

// Values are inserted verbatim into the XML; an empty home or lock yields an empty element, which
// the tests use to leave that setting out.
std::string Configuration(const std::string& home, const std::string& chunks, const std::string& lock,
                          const std::string& user, const std::string& password) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SwiftSettings>\n"
           "  <UserSettings><HomePath>" + home + "</HomePath><ChunkStoragePath>" + chunks +
           "</ChunkStoragePath></UserSettings>\n"
           "  <ClientSettings><MaxParallelReads> 8 </MaxParallelReads></ClientSettings>\n"
           "  <LockStorageDirectory>" + lock + "</LockStorageDirectory>\n"
           "  <KeystoneCatalogue>\n"
           "    <ApiVersion>v3</ApiVersion><Endpoint>" + Required("KEYSTONE_URL") + "</Endpoint>\n"
           "    <Identity><Password><UserDomainName>" + Required("KS_USER_DOMAIN") + "</UserDomainName>"
           "<UserName>" + user + "</UserName><Password>" + password + "</Password></Password></Identity>\n"
           "    <Scope><Project><ProjectDomainName>" + Required("KS_PROJECT_DOMAIN") + "</ProjectDomainName>"
           "<ProjectName>" + Required("KS_PROJECT") + "</ProjectName></Project></Scope>\n"
           "  </KeystoneCatalogue>\n</SwiftSettings>\n";
}

// params is zero-initialised, so only the configuration path is set; the path string is borrowed
// for the call.
Common::Error Mount(const std::string& path, std::unique_ptr<rio_dir>& root) {
    zovfs_params_t params{};
    params.config_path = path.c_str();
    return GetSwiftDirectory(params, root);
}

// Iteration ends when the iterator fails; a normal end shows as EndOfFile, so any other code fails
// the expectation. Names are narrowed from UTF-16 before comparing.
std::set<std::string> Containers(rio_dir& root) {
    std::set<std::string> listed;
    std::unique_ptr<i_dir::iterator> iterator(root.GetIterator());
    EXPECT_NE(iterator, nullptr) << Common::ErrorToString(root.last_error());
    if (!iterator) return listed;
    while (!iterator->failed()) {
        listed.insert(PosixTesting::Narrow(iterator->GetName()));
        iterator->Next();
    }
    EXPECT_EQ(iterator->last_error().Code(), Common::FileErrorCode::EndOfFile)
        << Common::ErrorToString(iterator->last_error());
    return listed;
}

TEST(ConfigReaderIntegrationTest, AMountListsContainersAndMakesTheHomeAndChunkContainers) {
    // Container names are random, so concurrent or repeated runs do not collide.
    PosixTesting::TempDir folder;
    const std::string chunks = RandomName("zov-config-chunks-");
    const std::string home = RandomName("zov-config-home-");
    const std::string lock = folder.At("locks/mount");
    PosixTesting::WriteFile(folder.At("plain.xml"), Configuration("", "/" + chunks + "/nodes", lock,
                                                                  Required("KS_USER"), Required("KS_PASSWORD")));
    PosixTesting::WriteFile(folder.At("home.xml"), Configuration("/" + home, "/" + chunks + "/nodes", "",
                                                                 Required("KS_USER"), Required("KS_PASSWORD")));

    std::unique_ptr<rio_dir> homed;
    // The home mount runs first and stays open, so the home container exists before the plain
    // mount lists the account.
    const Common::Error home_error = Mount(folder.At("home.xml"), homed);
    ASSERT_TRUE(home_error.Succeeded()) << Common::ErrorToString(home_error);
    ASSERT_NE(homed, nullptr);

    std::unique_ptr<rio_dir> root;
    const Common::Error error = Mount(folder.At("plain.xml"), root);
    ASSERT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
    ASSERT_NE(root, nullptr);
    // The lock directory is made by the mount itself; nothing in the test creates it.
    EXPECT_TRUE(PosixTesting::Exists(lock)) << "the lock directory was made";

    // More containers than one listing page holds.
    const std::string extra[] = {RandomName("zov-config-a-"), RandomName("zov-config-b-"),
                                 RandomName("zov-config-c-")};
    for (const std::string& name : extra) {
        // Each creation is checked through root's error state.
        root->CreateDir(PosixTesting::U16(name).c_str(), nullptr);
        ASSERT_FALSE(root->failed()) << Common::ErrorToString(root->last_error());
    }
    // The listing must span pages, so finding all three extra names shows paging continues past
    // the first page.
    const std::set<std::string> listed = Containers(*root);
    EXPECT_EQ(listed.count(chunks), 1u) << "the chunk container was made";
    EXPECT_EQ(listed.count(home), 1u) << "the home container was made";
    for (const std::string& name : extra) EXPECT_EQ(listed.count(name), 1u) << name;

    // The home mount is closed before its container is removed.
    homed.reset();
    for (const std::string& name : extra) root->RemoveDir(PosixTesting::U16(name).c_str());
    // Each removal's error is taken from root and dropped, so cleanup carries on after one fails.
    Common::Error::TakeError(root->last_error());
    root->RemoveDir(PosixTesting::U16(home).c_str());
    Common::Error::TakeError(root->last_error());
    // The nested nodes directory goes before its chunk container, child before parent.
    root->RemoveDir(PosixTesting::U16(chunks + "/nodes").c_str());
    Common::Error::TakeError(root->last_error());
    root->RemoveDir(PosixTesting::U16(chunks).c_str());
    Common::Error::TakeError(root->last_error());
    root.reset();
    // rmdir removes only empty directories, so the lock directory goes before its parent.
    rmdir(lock.c_str());
    rmdir(folder.At("locks").c_str());
}

TEST(ConfigReaderIntegrationTest, ANonAsciiPasswordReachesTheIdentityServiceIntact) {
    // Declared first, the user is destroyed last, after the mount is released.
    NonAsciiUser user;
    // Without the user there is nothing to log in as.
    ASSERT_TRUE(user.ready());
    PosixTesting::TempDir folder;
    const std::string chunks = RandomName("zov-config-chunks-");
    PosixTesting::WriteFile(folder.At("c.xml"),
                            Configuration("", "/" + chunks + "/nodes", "", user.name(), NonAsciiUser::password()));
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Mount(folder.At("c.xml"), root);
    ASSERT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
    ASSERT_NE(root, nullptr);
    // The chunk container can exist only if the mount authenticated with the non-ASCII password,
    // so finding it proves the password arrived unchanged.
    EXPECT_EQ(Containers(*root).count(chunks), 1u);
    root->RemoveDir(PosixTesting::U16(chunks + "/nodes").c_str());
    Common::Error::TakeError(root->last_error());
    // The chunk container is removed after its nodes directory, as in the first test.
    root->RemoveDir(PosixTesting::U16(chunks).c_str());
    Common::Error::TakeError(root->last_error());
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
