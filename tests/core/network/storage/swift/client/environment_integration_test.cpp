// The Swift environment and the paged listings against the real object
// store of the test bed (scripts/with-testbed, which pages listings by
// SWIFT_LISTING_LIMIT entries): names beyond ASCII across page boundaries,
// directory and account listings, folders made, tested and removed, the
// removal of objects under a prefix and the entry of a plain object.
#include "core/network/storage/swift/client/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <string>
#include <vector>

#include "core/file/xml_node.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/multiple_objects_remover.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::Optional;
using Storage::Testing::Describe;
using Storage::Testing::Site;
using Storage::Testing::Thrown;

// A fixed location passed to PerformAndCheck for the test's own requests, so failures of Put and
// Delete point at this test code.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("tests/integration", "Environment", 1);

using Storage::Testing::RandomName;

// Every object name under a prefix in UTF-8, in the order listed, with the
// number of pages it took.
class NameRecorder final : public BlobEnumerator {
public:
    // An empty delimiter lists every object flat, including those in nested pseudo-folders.
    NameRecorder(std::shared_ptr<ConnectionContext> context, std::string container, const std::string& prefix,
                 std::string delimiter)
        : BlobEnumerator(std::move(context), std::move(container), prefix, std::move(delimiter)) {}

    std::vector<std::string> names;
    // Counted in PrepareRequest, which runs once for each listing request, including the last,
    // empty one.
    int pages = 0;

protected:
    void PrepareRequest(RequestGet& request) override {
        ++pages;
        BlobEnumerator::PrepareRequest(request);
    }
    // Objects and subdirectory entries are both recorded by their "name" tag, so
    // pseudo-directories appear among the names.
    int AcceptObject(const XmlNode& element) override { return Record(element); }
    int AcceptSubdir(const XmlNode& element) override { return Record(element); }

private:
    int Record(const XmlNode& element) {
        // GetMandatoryTagText throws when the tag is missing. ToUtf8 lets the names be compared
        // with the byte strings of the tests.
        names.push_back(ToUtf8(GetMandatoryTagText(element, "name")));
        return 0;
    }
};

class SwiftEnvironmentIntegrationTest : public ::testing::Test {
protected:
    // Each test gets a fresh container. A failed ASSERT in SetUp stops the test before its body
    // runs.
    void SetUp() override {
        context_ = Storage::Testing::TestBedContext(Storage::Testing::TestBedTokens());
        ASSERT_NE(context_, nullptr);
        environment_ = CreateEnvironment(context_, u"");
        container_ = NewContainer("zov-env-");
    }

    // Each recorded container is emptied object by object and then removed, since the store
    // refuses to delete a container that holds objects. A failure is reported, and the loop goes
    // on with the next container.
    void TearDown() override {
        for (const std::string& container : containers_) {
            // Names of any script: deleted by their UTF-8 names.
            try {
                NameRecorder all(context_, container, "", "");
                all.Process();
                for (const std::string& name : all.names) Delete(container + "/" + name);
                environment_->RemoveContainer(container);
            } catch (const Common::Error& error) {
                ADD_FAILURE() << "clean-up of " << container << ": " << Common::ErrorToString(error);
            }
        }
    }

    std::string NewContainer(const char* prefix) {
        const std::string container = RandomName(prefix);
        // Created without the hidden marker, and recorded at once so TearDown removes it even if
        // the test fails later.
        environment_->CreateContainer(container, false);
        containers_.push_back(container);
        return container;
    }

    // Uploads data, empty by default, to "container/object". PerformAndCheck throws on a failed
    // request.
    void Put(const std::string& path, const std::string& data = std::string()) {
        RequestPutFromExternalBuffer put(context_.get(), data.data(), data.size(), path);
        PerformAndCheck(put, kHere);
    }

    void Delete(const std::string& path) {
        RequestDelete remove(context_.get(), path);
        PerformAndCheck(remove, kHere);
    }

    // The path as the environment sees it: "/" plus the container plus path, in UTF-16. For
    // example, "/dir" becomes "/<container_>/dir".
    std::u16string Mounted(const std::string& path) const { return Utf8ToUtf16("/" + container_ + path); }

    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Environment> environment_;
    std::string container_;
    std::vector<std::string> containers_;
};

TEST_F(SwiftEnvironmentIntegrationTest, NamesOfManyScriptsAreListedOnceAndInOrderAcrossPages) {
    // In the store's order (UTF-8 bytes), so that pages of three put names
    // beyond ASCII on both sides of page boundaries. No name lies in
    // U+E000..U+FFFF, where the order of UTF-16 units differs from it.
    const std::vector<std::string> leaves = {
        "a", "b c", "z", "\xC3\xA9", "\xC3\xBC", "\xCE\xA9", "\xD0\xB1", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xED\x95\x9C", "\xF0\x9F\x99\x82",
    };
    // The folder marker is written first, so the listing reports it as its first name.
    Put(container_ + "/dir/");
    for (const std::string& leaf : leaves) Put(container_ + "/dir/" + leaf, leaf);

    NameRecorder recorder(context_, container_, "dir/", "/");
    recorder.Process();
    std::vector<std::string> expected = {"dir/"};
    for (const std::string& leaf : leaves) expected.push_back("dir/" + leaf);
    EXPECT_EQ(recorder.names, expected);
    // The page count is checked only when the test bed sets a limit. With a limit of 3 and 11
    // names, this gives 4 full or partial pages plus the empty one, so 5.
    const std::string limit = Optional("SWIFT_LISTING_LIMIT");
    if (!limit.empty()) {
        const std::size_t per_page = std::stoul(limit);
        EXPECT_EQ(recorder.pages, static_cast<int>((expected.size() + per_page - 1) / per_page) + 1)
            << "every page, then the empty one that ends the listing";
    }

    DirectoryEntryMap entries;
    environment_->ReadDirectory(Mounted("/dir"), entries);
    // ReadDirectory leaves out the folder's own marker, so the entries are the ten leaves.
    ASSERT_EQ(entries.size(), leaves.size());
    for (const std::string& leaf : leaves) {
        const auto found = entries.find(Utf8ToUtf16(leaf));
        ASSERT_NE(found, entries.end()) << leaf;
        EXPECT_EQ(Describe(found->second), "{137,-1,-1,0}") << leaf;
    }
}

TEST_F(SwiftEnvironmentIntegrationTest, ADirectoryListsItsObjectsAndPseudoDirectories) {
    // Only "dir/" and "dir/sub/" have marker objects. "dir/b" exists only as the prefix of
    // "dir/b/c", yet it is listed as a directory.
    for (const char* name : {"top.txt", "dir/", "dir/a", "dir/b/c", "dir/sub/", "dir/sub/x", "dir/\xC3\xA9t\xC3\xA9"}) {
        Put(container_ + "/" + name, "x");
    }
    struct Case {
        std::string path;
        std::string entries;
    };
    // "/dir" and "/dir/" give the same listing. At the root, "dir" appears once although it has a
    // marker as well as objects under it.
    const Case kCases[] = {
        {"", "dir{128,-1,-1,0} top.txt{137,-1,-1,0}"},
        {"/dir", "a{137,-1,-1,0} b{128,-1,-1,0} sub{128,-1,-1,0} \xC3\xA9t\xC3\xA9{137,-1,-1,0}"},
        {"/dir/", "a{137,-1,-1,0} b{128,-1,-1,0} sub{128,-1,-1,0} \xC3\xA9t\xC3\xA9{137,-1,-1,0}"},
        {"/dir/sub", "x{137,-1,-1,0}"},
        {"/dir/b", "c{137,-1,-1,0}"},
    };
    for (const Case& c : kCases) {
        DirectoryEntryMap entries;
        environment_->ReadDirectory(Mounted(c.path), entries);
        EXPECT_EQ(Describe(entries), c.entries) << c.path;
    }
    DirectoryEntryMap entries;
    // A path with nothing under it is reported as missing by the enumerator's Process.
    EXPECT_EQ(Site(Thrown([&] { environment_->ReadDirectory(Mounted("/none"), entries); })), "0x40011 Process:32");
}

TEST_F(SwiftEnvironmentIntegrationTest, TheAccountListsItsContainersAsDirectories) {
    // More containers than one listing page holds, with names that sort
    // after those of the other tests: the account listing pages on with the
    // last container's name.
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) made.push_back(NewContainer("zz-zov-env-"));
    DirectoryEntryMap entries;
    environment_->ReadDirectory(u"/", entries);
    // The account may hold containers of other tests, so only the ones made here are looked up.
    for (const std::string& name : made) {
        const auto found = entries.find(Utf8ToUtf16(name));
        ASSERT_NE(found, entries.end()) << name << " in " << Describe(entries);
        EXPECT_EQ(Describe(found->second), "{128,-1,-1,0}");
    }
}

TEST_F(SwiftEnvironmentIntegrationTest, FoldersAreMadeTestedAndRemoved) {
    // MakeDirectory writes the "d/" marker. DirectoryExists takes the name without the slash.
    environment_->MakeDirectory(Mounted("/d"));
    EXPECT_TRUE(environment_->DoesFileExist(container_, "d/"));
    EXPECT_TRUE(environment_->DirectoryExists(container_, "d"));
    EXPECT_TRUE(environment_->CheckExists(container_, "d/")) << "empty: only its marker";

    Put(container_ + "/d/f", "data");
    // With an object under it, CheckExists reports false: it tells emptiness, not existence.
    EXPECT_FALSE(environment_->CheckExists(container_, "d/"));
    // The environment itself refuses to remove a folder that is not empty.
    EXPECT_EQ(Site(Thrown([&] { environment_->RemoveDirectory(Mounted("/d")); })), "0x40014 RemoveDirectory:180");
    Delete(container_ + "/d/f");
    environment_->RemoveDirectory(Mounted("/d"));
    EXPECT_FALSE(environment_->DoesFileExist(container_, "d/"));
    EXPECT_TRUE(environment_->CheckExists(container_, "d/")) << "nothing at all";

    // A whole container: empty, or for an administrator; the store itself
    // refuses to delete a container that holds objects.
    const std::string other = NewContainer("zov-env-");
    Put(other + "/o");
    EXPECT_EQ(Site(Thrown([&] { environment_->RemoveDirectory(Utf8ToUtf16("/" + other)); })),
              "0x40014 RemoveDirectory:180");
    // A copy of the context that differs only in the administrator flag.
    auto administrator_context = std::make_shared<ConnectionContext>(*context_);
    administrator_context->administrator = true;
    auto administrator = CreateEnvironment(administrator_context, u"");
    EXPECT_EQ(Thrown([&] { administrator->RemoveDirectory(Utf8ToUtf16("/" + other)); }).Code(), 0x40014u)
        << "409 from the store";
    Delete(other + "/o");
    environment_->RemoveDirectory(Utf8ToUtf16("/" + other));
    EXPECT_FALSE(environment_->DoesContainerExist(other));
    // The container is gone, so it is taken off the clean-up list, where its removal would fail in
    // TearDown.
    containers_.erase(std::find(containers_.begin(), containers_.end(), other));

    const std::string made = RandomName("zov-env-");
    // A path of a single segment makes a container; it is recorded for clean-up.
    environment_->MakeDirectory(Utf8ToUtf16("/" + made));
    containers_.push_back(made);
    EXPECT_TRUE(environment_->DoesContainerExist(made));
}

TEST_F(SwiftEnvironmentIntegrationTest, EnsurePathExistsMakesEveryMissingPiece) {
    // The container is not created beforehand, so EnsurePathExists must make it along with every
    // folder marker.
    const std::string container = RandomName("zov-env-");
    containers_.push_back(container);
    const std::u16string path = Utf8ToUtf16("/" + container + "/a/\xC3\xA9/c");
    environment_->EnsurePathExists(path, false);
    EXPECT_TRUE(environment_->DoesContainerExist(container));
    for (const char* folder : {"a/", "a/\xC3\xA9/", "a/\xC3\xA9/c/"}) {
        EXPECT_TRUE(environment_->DoesFileExist(container, folder)) << folder;
    }
    environment_->EnsurePathExists(path, false);  // all there: nothing to do

    NameRecorder all(context_, container, "", "");
    all.Process();
    // The flat listing holds exactly the three markers, so the second call added nothing.
    EXPECT_EQ(all.names, (std::vector<std::string>{"a/", "a/\xC3\xA9/", "a/\xC3\xA9/c/"}));
}

TEST_F(SwiftEnvironmentIntegrationTest, ObjectsUnderAPrefixAreRemovedAcrossPages) {
    // Eight chunks sit at offsets of i times 0x400000, written as 16 uppercase hex digits; i = 1
    // gives "0000000000400000". A deeper object is added as well.
    const std::string node = "6f1c2a3b-0000-4000-8000-00000000abcd";
    // node + "-sibling" shares the node's name but not its trailing slash, so removing under node
    // + "/" must leave it.
    std::vector<std::string> kept = {"other", node + "-sibling"};
    for (const std::string& name : kept) Put(container_ + "/" + name, name);
    for (int i = 0; i < 8; ++i) {
        char offset[17];
        snprintf(offset, sizeof(offset), "%016X", i * 0x400000);
        Put(container_ + "/" + node + "/" + offset, "chunk");
    }
    Put(container_ + "/" + node + "/deeper/0000000000000000", "chunk");

    MultipleObjectsRemover(context_, container_, node + "/").Process();
    NameRecorder all(context_, container_, "", "");
    all.Process();
    // The listing comes in the store's order, so the kept names are sorted before the comparison.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(all.names, kept);
}

TEST_F(SwiftEnvironmentIntegrationTest, APlainObjectOfAnotherClientIsARegularFileOfItsLength) {
    const std::string data = "written by some other client";
    Put(container_ + "/plain.txt", data);
    // Taken right after the Put. The entry's time must lie within two minutes of it, to allow for
    // clock skew.
    const std::int64_t now_ms = static_cast<std::int64_t>(time(nullptr)) * 1000;
    const DirEntry entry = environment_->GetDirectoryEntryForRegularFile(container_, "plain.txt");
    EXPECT_EQ(entry.type, kEntryRegular);
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(data.size()));
    // For an object without the library's size metadata, both sizes are the content length.
    EXPECT_EQ(entry.allocated_size, static_cast<std::int64_t>(data.size()));
    EXPECT_LE(std::abs(entry.modification_time - now_ms), 120000) << "the store's Last-Modified";
    // Looking the object up by its mounted path gives the same entry.
    EXPECT_EQ(Describe(environment_->GetEntry(Mounted("/plain.txt"))), Describe(entry));
    // A missing object is reported with the same code as a missing folder.
    EXPECT_EQ(Thrown([&] { environment_->GetDirectoryEntryForRegularFile(container_, "missing"); }).Code(),
              0x40011u);
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
