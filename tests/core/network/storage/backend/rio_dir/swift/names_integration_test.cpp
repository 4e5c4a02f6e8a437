// What names a mount gives to the test bed's store (scripts/with-testbed):
// a file and a directory never share a name through the mount, a HomePath
// is read without its empty components, and the mount's root is neither made
// nor removed. Every mount goes through a fault proxy without rules, whose
// log shows what reached the store; what the store holds afterwards is read
// straight from it, past the library's own listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "core/network/storage/swift/client/multiple_objects_remover.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovNames {
namespace {

using Network::Storage::ConnectionContext;
using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;

constexpr int kAccessDenied = 0x40014;
constexpr int kCannotResolveName = 0x40029;

// The tempauth account the mounts use, read and written without the
// library's directory: plain-text listings and plain objects.
class Store {
public:
    Store(const std::string& swift_url, const std::string& user, const std::string& key) {
        const std::string storage = Network::Testing::Required("TEMPAUTH_STORAGE_URL");
        if (storage.compare(0, swift_url.size(), swift_url) != 0) {
            ADD_FAILURE() << storage << " is not under " << swift_url;
            return;
        }
        namespace Testing = Network::Storage::Testing;
        auto tokens = std::make_shared<Network::Storage::Swift::Keystone::ApiV1::AuthTokenProvider>(
            Testing::MakeHttpClient(swift_url), user, key);
        context_ = Testing::MakeContext(Testing::MakeHttpClient(swift_url), tokens, storage.substr(swift_url.size()));
    }

    // Every object name of the container, page after page.
    std::vector<std::string> Objects(const std::string& container) {
        std::vector<std::string> names;
        std::string marker;
        for (;;) {
            Network::Storage::RequestGet list(context_.get(), container,
                                              std::make_shared<Network::Storage::ResponseToSelfBufferReceiver>());
            if (!marker.empty()) list.SetQueryParameter("marker", marker);
            Network::Storage::PerformAndCheck(list, Site("Objects"));
            const std::string body = list.GetReceiver()->GetBody();
            std::size_t before = names.size();
            for (std::size_t at = 0; at < body.size();) {
                std::size_t end = body.find('\n', at);
                if (end == std::string::npos) end = body.size();
                if (end > at) names.push_back(body.substr(at, end - at));
                at = end + 1;
            }
            if (names.size() == before) return names;
            marker = names.back();
        }
    }

    bool HasContainer(const std::string& container) {
        Network::Storage::RequestHead head(context_.get(), container);
        head.Perform();
        if (head.GetStatus() == 404) return false;
        head.ThrowIfError(Site("HasContainer"));
        return true;
    }

    void Put(const std::string& path, const std::string& data) {
        Network::Storage::RequestPutFromExternalBuffer put(context_.get(), data.data(), data.size(), path);
        Network::Storage::PerformAndCheck(put, Site("Put"));
    }

    // Removes every object of the container; the container stays.
    void Empty(const std::string& container) {
        Network::Storage::Swift::MultipleObjectsRemover(context_, container, "").Process();
    }

    bool ok() const { return context_ != nullptr; }

private:
    static Common::ErrorLocation Site(const char* function) {
        return Common::MakeErrorLocation("tests/names_integration", function, 1);
    }

    std::shared_ptr<ConnectionContext> context_;
};

class MountNamesTest : public ZovMountTesting::ProxiedMountTest {
protected:
    void SetUp() override {
        PrepareProxied("zov-names");
        if (HasFailure()) return;
        store_ = std::make_unique<Store>(swift_url_, user_, key_);
        ASSERT_TRUE(store_->ok());
    }

    void TearDown() override {
        // Whatever the test stored goes straight; the fixture then removes
        // the emptied home container and the chunk containers.
        if (store_ != nullptr && store_->ok() && store_->HasContainer(home_)) store_->Empty(home_);
        // Its connection's threads are the test's: gone before the count.
        store_.reset();
        ConcludeProxied();
    }

    // A configuration through the proxy with the HomePath as written.
    std::string ProxiedConfigAt(const std::string& home_path) {
        return WriteConfigAt(home_path, V1Catalogue(proxy_->Url(), user_, key_));
    }

    // The store requests the proxy has seen since the count was taken.
    std::vector<std::string> RequestsSince(std::size_t count) const {
        const std::vector<std::string> all = proxy_->Requests();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())),
                                        all.end());
    }

    static std::size_t CountWith(const std::vector<std::string>& requests, const std::string& text) {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    // Creates the file with these bytes through the mount.
    static void WriteFile(Mount& mount, const std::string& path, const std::vector<unsigned char>& data) {
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK) << path;
        EXPECT_EQ(mount.AppendAll(fh, data, 1000), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    std::unique_ptr<Store> store_;
};

// Directories with and without a marker object, files beside them: a
// create, a truncating open, a mkdir or a rename that would store a file
// and a directory under one name is refused, and the store keeps exactly
// what it held.
TEST_F(MountNamesTest, AFileAndADirectoryNeverShareAName) {
    Mount mount(host_, ProxiedConfigAt("/" + home_));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    const std::vector<unsigned char> f1 = Bytes(3001, 1);
    const std::vector<unsigned char> g = Bytes(2002, 2);
    ASSERT_EQ(mount.MakeDir("d"), ZOVFS_STATUS_OK);
    ASSERT_EQ(mount.MakeDir("d/dir"), ZOVFS_STATUS_OK);
    WriteFile(mount, "d/dir/inner", Bytes(10, 3));
    WriteFile(mount, "d/f1", f1);
    WriteFile(mount, "d/g", g);
    // A directory as another client makes it: no marker object, only a
    // name below it.
    store_->Put(home_ + "/d/bare/x", "x");
    const std::vector<std::string> stored = store_->Objects(home_);
    ASSERT_EQ(stored, (std::vector<std::string>{"d/", "d/bare/x", "d/dir/", "d/dir/inner", "d/f1", "d/g"}));

    for (const std::string directory : {"d/dir", "d/bare"}) {
        SCOPED_TRACE(directory);
        const std::uint32_t put = ZOVFS_ACCESS_WRITE_ONLY | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE;
        std::uint64_t fh = 0;
        EXPECT_EQ(mount.Open(directory, put, &fh), ZOVFS_STATUS_EXISTS);
        EXPECT_EQ(mount.Open(directory, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_EXISTS);
        EXPECT_EQ(mount.Open(directory, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_TRUNCATE, &fh), ZOVFS_STATUS_EXISTS);
        EXPECT_EQ(mount.Rename("d/f1", directory), ZOVFS_STATUS_EXISTS);
    }
    EXPECT_EQ(mount.MakeDir("d/f1"), ZOVFS_STATUS_EXISTS);
    // A target that names a directory by its '/' is no file's name.
    EXPECT_EQ(mount.Rename("d/g", "d/dir/"), ZOVFS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(mount.Rename("d/g", "d/new/"), ZOVFS_STATUS_NOT_SUPPORTED);

    EXPECT_EQ(store_->Objects(home_), stored) << "the store holds what it held";
    std::map<std::string, int> listed;
    ASSERT_EQ(mount.List("d", &listed), ZOVFS_STATUS_OK);
    EXPECT_EQ(listed, (std::map<std::string, int>{{"bare", ZOVFS_DIRENT_DIRECTORY},
                                                  {"dir", ZOVFS_DIRENT_DIRECTORY},
                                                  {"f1", ZOVFS_DIRENT_FILE},
                                                  {"g", ZOVFS_DIRENT_FILE}}));
    EXPECT_EQ(mount.ReadFileChecked("d/f1", f1), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.ReadFileChecked("d/g", g), ZOVFS_STATUS_OK);

    // What is still allowed costs what it did: an existing file opens with
    // no listing; a rename asks one page of one entry about its target.
    std::size_t before = proxy_->Requests().size();
    std::uint64_t fh = 0;
    ASSERT_EQ(mount.Open("d/f1", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    EXPECT_EQ(CountWith(RequestsSince(before), "format=xml"), 0u) << "no listing for an existing file";
    before = proxy_->Requests().size();
    EXPECT_EQ(mount.Rename("d/g", "d/h"), ZOVFS_STATUS_OK);
    const std::vector<std::string> renamed = RequestsSince(before);
    EXPECT_EQ(CountWith(renamed, "format=xml"), 1u);
    EXPECT_EQ(CountWith(renamed, "limit=1&prefix=d/h/"), 1u);
    EXPECT_EQ(mount.ReadFileChecked("d/h", g), ZOVFS_STATUS_OK);
}

// A pair that another client stored stays as it is: the file of that name
// still opens and reads.
TEST_F(MountNamesTest, APairAnotherClientStoredIsLeftAsItIs) {
    Mount mount(host_, ProxiedConfigAt("/" + home_));
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    store_->Put(home_ + "/pair", "file");
    store_->Put(home_ + "/pair/x", "below");
    std::uint64_t fh = 0;
    ASSERT_EQ(mount.Open("pair", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    EXPECT_EQ(mount.ReadFileChecked("pair", {'f', 'i', 'l', 'e'}), ZOVFS_STATUS_OK);
    EXPECT_EQ(store_->Objects(home_), (std::vector<std::string>{"pair", "pair/x"}));
}

// A HomePath with a trailing '/' or an inner "//" names the same place as
// without them; one of slashes alone names no container and fails the mount.
TEST_F(MountNamesTest, AHomePathIsReadWithoutItsEmptyComponents) {
    const std::vector<unsigned char> data = Bytes(1234, 4);
    {
        Mount mount(host_, ProxiedConfigAt("/" + home_ + "/"));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        WriteFile(mount, "f1", data);
        std::map<std::string, int> listed;
        ASSERT_EQ(mount.List("/", &listed), ZOVFS_STATUS_OK);
        EXPECT_EQ(listed, (std::map<std::string, int>{{"f1", ZOVFS_DIRENT_FILE}}));
    }
    {
        Mount mount(host_, ProxiedConfigAt("/" + home_ + "//sub/"));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        WriteFile(mount, "f2", data);
        std::map<std::string, int> listed;
        ASSERT_EQ(mount.List("/", &listed), ZOVFS_STATUS_OK);
        EXPECT_EQ(listed, (std::map<std::string, int>{{"f2", ZOVFS_DIRENT_FILE}}));
        EXPECT_EQ(mount.ReadFileChecked("/f2", data), ZOVFS_STATUS_OK);
    }
    EXPECT_EQ(store_->Objects(home_), (std::vector<std::string>{"f1", "sub/", "sub/f2"}));
    for (const std::string home : {"/", "//"}) {
        const std::size_t before = proxy_->Requests().size();
        Mount mount(host_, ProxiedConfigAt(home));
        EXPECT_EQ(mount.status(), kCannotResolveName) << home;
        EXPECT_EQ(CountWith(RequestsSince(before), " /v1/"), 0u) << home << ": the store was not asked";
    }
}

// "/" of a mount is the account (no HomePath) or the home container: mkdir
// and rmdir of it send nothing, even when the home container is empty.
TEST_F(MountNamesTest, TheMountsRootIsNeitherMadeNorRemoved) {
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "the account's root" : "the home container");
        Mount mount(host_, Config(true, root));
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        const std::size_t before = proxy_->Requests().size();
        for (const std::string path : {"/", "", "/.", "a/.."}) {
            EXPECT_EQ(mount.RemoveDir(path), kAccessDenied) << "'" << path << "'";
            EXPECT_EQ(mount.MakeDir(path), ZOVFS_STATUS_EXISTS) << "'" << path << "'";
        }
        EXPECT_EQ(RequestsSince(before), std::vector<std::string>{}) << "nothing sent";
    }
    EXPECT_TRUE(store_->HasContainer(home_)) << "the empty home container is still there";
    EXPECT_EQ(store_->Objects(home_), std::vector<std::string>{});
}

}  // namespace
}  // namespace ZovNames
