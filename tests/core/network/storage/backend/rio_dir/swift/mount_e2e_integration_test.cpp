// The built shared object, loaded with dlopen as a host loads it, against the
// test bed (scripts/with-testbed): a mount through each identity version
// runs every entry of the operation table once, keeps a file of several
// chunks intact, and unmounts; the lock directory holds the mount's journal;
// mounts at once share one storage task manager and leave no thread behind;
// a mount over TLS checks the store's certificate. Every completion must come
// exactly once and within a bound. A missing variable fails the test.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/library_mount.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovE2E {
namespace {

using Network::Testing::Optional;
using Network::Testing::Required;

// What the mounted store answers for what it cannot do.
constexpr int kWriteAwayFromTheEnd = 0x40003;  // "Error occurred while writing the file."
constexpr int kInvalidUsage = 0x4001f;
constexpr int kReadOnly = 0x4000c;
constexpr int kBadFileHandle = 0x40025;
constexpr int kUnusableConfiguration = 0x3b0001;
// Transport failure: the libcurl result (60: the peer's certificate was not
// verified) on top of the transport facility.
constexpr int kPeerCertificateRefused = 0x2260000 + 60;

// Small chunks, so that a file of a few hundred KiB spans several.
constexpr char kChunkSize[] = "65536";

using ZovMountTesting::RandomName;
using ZovMountTesting::XmlText;

// A folder under /tmp, removed with what is in it.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/zov-e2e-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string At(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The identity part of a configuration: where the catalogue comes from and
// whose credentials open it.
struct Identity {
    std::string version;   // ApiVersion
    std::string endpoint;  // Endpoint
    std::string credentials;  // the children of Identity/Password
    std::string scope;        // the Scope element, or nothing
};

Identity IdentityFor(const std::string& version) {
    Identity identity;
    identity.version = version;
    if (version == "v1") {
        // Tempauth behind the proxy: a user name with its key, no scope.
        identity.endpoint = Required("SWIFT_URL");
        identity.credentials = "<UserName>" + XmlText(Required("TEMPAUTH_USER")) + "</UserName><Password>" +
                               XmlText(Required("TEMPAUTH_KEY")) + "</Password>";
    } else if (version == "v2") {
        // The shim looks names up in the test bed's domains itself.
        identity.endpoint = Optional("KEYSTONE_V2_URL");
        identity.credentials = "<UserName>" + XmlText(Required("KS_USER")) + "</UserName><Password>" +
                               XmlText(Required("KS_PASSWORD")) + "</Password>";
        identity.scope = "<Scope><Project><ProjectName>" + XmlText(Required("KS_PROJECT")) +
                         "</ProjectName></Project></Scope>";
    } else {
        identity.endpoint = Required("KEYSTONE_URL");
        identity.credentials = "<UserDomainName>" + XmlText(Required("KS_USER_DOMAIN")) +
                               "</UserDomainName><UserName>" + XmlText(Required("KS_USER")) +
                               "</UserName><Password>" + XmlText(Required("KS_PASSWORD")) + "</Password>";
        identity.scope = "<Scope><Project><ProjectDomainName>" + XmlText(Required("KS_PROJECT_DOMAIN")) +
                         "</ProjectDomainName><ProjectName>" + XmlText(Required("KS_PROJECT")) +
                         "</ProjectName></Project></Scope>";
    }
    return identity;
}

struct Settings {
    std::string home;        // HomePath
    std::string chunks;      // ChunkStoragePath
    std::string lock_directory;
    std::string ssl;         // the SslSettings element, or nothing
};

std::string Configuration(const Identity& identity, const Settings& settings) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SwiftSettings>\n";
    xml += "  <UserSettings><HomePath>" + XmlText(settings.home) + "</HomePath><ChunkStoragePath>" +
           XmlText(settings.chunks) + "</ChunkStoragePath></UserSettings>\n";
    xml += std::string("  <ClientSettings><FileChunkSize>") + kChunkSize +
           "</FileChunkSize><MaxParallelWrites>3</MaxParallelWrites></ClientSettings>\n";
    if (!settings.lock_directory.empty()) {
        xml += "  <LockStorageDirectory>" + XmlText(settings.lock_directory) + "</LockStorageDirectory>\n";
    }
    xml += "  <KeystoneCatalogue>\n    <ApiVersion>" + identity.version + "</ApiVersion><Endpoint>" +
           XmlText(identity.endpoint) + "</Endpoint>\n    <Identity><Password>" + identity.credentials +
           "</Password></Identity>\n";
    if (!identity.scope.empty()) xml += "    " + identity.scope + "\n";
    xml += "  </KeystoneCatalogue>\n";
    xml += settings.ssl;
    xml += "</SwiftSettings>\n";
    return xml;
}

std::string WriteConfiguration(const TempFolder& folder, const std::string& name, const std::string& xml) {
    const std::string path = folder.At(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
    return path;
}

// Deterministic bytes, different for each seed.
std::vector<unsigned char> Bytes(std::size_t size, std::uint32_t seed) {
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// The operation table of one mount, each entry awaited.
class Ops {
public:
    explicit Ops(Mount& mount) : mount_(mount), ops_(mount.ops()), m_(mount.handle()) {}

    int Open(const std::string& path, std::uint32_t flags, std::uint64_t* fh) {
        return Run("open " + path, [&](zovfs_done_fn d, void* c) { ops_.open(m_, path.c_str(), flags, fh, d, c); });
    }
    int Close(std::uint64_t fh) {
        return Run("close", [&](zovfs_done_fn d, void* c) { ops_.close(m_, fh, d, c); });
    }
    int Read(std::uint64_t fh, void* buffer, std::uint64_t size, std::uint64_t offset, std::uint64_t* read) {
        return Run("read", [&](zovfs_done_fn d, void* c) { ops_.read(m_, fh, buffer, size, offset, read, d, c); });
    }
    int Append(std::uint64_t fh, const void* data, std::uint64_t size, zovfs_append_status_t* status) {
        return Run("append", [&](zovfs_done_fn d, void* c) { ops_.append(m_, fh, data, size, 0, status, d, c); });
    }
    int Pad(std::uint64_t fh, std::uint64_t* out) {
        return Run("pad", [&](zovfs_done_fn d, void* c) { ops_.pad(m_, fh, out, d, c); });
    }
    int Sync(std::uint64_t fh) {
        return Run("sync", [&](zovfs_done_fn d, void* c) { ops_.sync(m_, fh, d, c); });
    }
    int FileStat(std::uint64_t fh, zovfs_stat_t* st) {
        return Run("fstat", [&](zovfs_done_fn d, void* c) { ops_.fstat(m_, fh, st, d, c); });
    }
    int Write(std::uint64_t fh, const void* data, std::uint64_t size, std::uint64_t offset, std::uint64_t* written) {
        return Run("write", [&](zovfs_done_fn d, void* c) { ops_.write(m_, fh, data, size, offset, written, d, c); });
    }
    int Truncate(std::uint64_t fh, std::uint64_t size) {
        return Run("truncate", [&](zovfs_done_fn d, void* c) { ops_.truncate(m_, fh, size, d, c); });
    }
    int Lock(std::uint64_t fh, std::uint32_t level) {
        return Run("lock", [&](zovfs_done_fn d, void* c) { ops_.lock(m_, fh, level, d, c); });
    }
    int Sparse(std::uint64_t fh, const std::vector<std::uint64_t>& ranges) {
        return Run("sparse",
                   [&](zovfs_done_fn d, void* c) { ops_.sparse(m_, fh, ranges.data(), ranges.size(), d, c); });
    }
    int Rename(const std::string& from, const std::string& to) {
        return Run("rename", [&](zovfs_done_fn d, void* c) { ops_.rename(m_, from.c_str(), to.c_str(), d, c); });
    }
    int Unlink(const std::string& path) {
        return Run("unlink " + path, [&](zovfs_done_fn d, void* c) { ops_.unlink(m_, path.c_str(), d, c); });
    }
    int RemoveDir(const std::string& path) {
        return Run("rmdir " + path, [&](zovfs_done_fn d, void* c) { ops_.rmdir(m_, path.c_str(), d, c); });
    }
    int MakeDir(const std::string& path) {
        return Run("mkdir " + path, [&](zovfs_done_fn d, void* c) { ops_.mkdir(m_, path.c_str(), d, c); });
    }
    int Stat(const std::string& path, zovfs_stat_t* st) {
        return Run("stat " + path, [&](zovfs_done_fn d, void* c) { ops_.stat(m_, path.c_str(), st, d, c); });
    }
    int OpenDir(const std::string& path, std::uint64_t* dh) {
        return Run("opendir " + path, [&](zovfs_done_fn d, void* c) { ops_.opendir(m_, path.c_str(), dh, d, c); });
    }
    int ReadDir(std::uint64_t dh, zovfs_readdir_status_t* status) {
        return Run("readdir", [&](zovfs_done_fn d, void* c) { ops_.readdir(m_, dh, status, d, c); });
    }
    int CloseDir(std::uint64_t dh) {
        return Run("closedir", [&](zovfs_done_fn d, void* c) { ops_.closedir(m_, dh, d, c); });
    }
    int GetAllocInfo(std::uint64_t fh, zovfs_alloc_status_t* status) {
        return Run("get_alloc_info", [&](zovfs_done_fn d, void* c) { ops_.get_alloc_info(m_, fh, status, d, c); });
    }
    int Clone(const std::string& from, const std::string& to) {
        return Run("clone", [&](zovfs_done_fn d, void* c) { ops_.clone(m_, from.c_str(), to.c_str(), d, c); });
    }
    int RenameSafe(const std::string& from, const std::string& to) {
        return Run("rename_safe",
                   [&](zovfs_done_fn d, void* c) { ops_.rename_safe(m_, from.c_str(), to.c_str(), d, c); });
    }
    int Swap(std::uint64_t fh1, std::uint64_t fh2) {
        return Run("swap", [&](zovfs_done_fn d, void* c) { ops_.swap(m_, fh1, fh2, d, c); });
    }

    // Creates the file with these bytes, appended in pieces of the given
    // sizes (cycled), and closes it.
    void WriteFile(const std::string& path, const std::vector<unsigned char>& data,
                   const std::vector<std::size_t>& pieces) {
        std::uint64_t fh = 0;
        ASSERT_EQ(Open(path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK);
        AppendAll(fh, data, pieces);
        EXPECT_EQ(Close(fh), ZOVFS_STATUS_OK);
    }

    void AppendAll(std::uint64_t fh, const std::vector<unsigned char>& data, const std::vector<std::size_t>& pieces) {
        std::size_t done = 0;
        for (std::size_t i = 0; done < data.size(); ++i) {
            const std::size_t size = std::min(pieces[i % pieces.size()], data.size() - done);
            zovfs_append_status_t status{};
            ASSERT_EQ(Append(fh, data.data() + done, size, &status), ZOVFS_STATUS_OK) << "at " << done;
            ASSERT_EQ(status.written, size);
            EXPECT_LE(status.committed_size, done + size);
            done += size;
        }
    }

    // Reads the whole file through the handle in pieces of an odd size.
    std::vector<unsigned char> ReadAll(std::uint64_t fh, std::uint64_t piece = 70001) {
        std::vector<unsigned char> data;
        std::vector<unsigned char> buffer(piece);
        for (;;) {
            std::uint64_t count = ~std::uint64_t{0};
            const int status = Read(fh, buffer.data(), buffer.size(), data.size(), &count);
            EXPECT_EQ(status, ZOVFS_STATUS_OK) << "at " << data.size();
            if (status != ZOVFS_STATUS_OK || count == 0 || count > buffer.size()) break;
            data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        }
        return data;
    }

private:
    int Run(const std::string& what, const Host::Start& start) { return mount_.host().Call(what, start); }

    Mount& mount_;
    const zovfs_ops_t& ops_;
    void* m_;
};

struct DirEntry {
    std::string name;
    int type;
    bool operator<(const DirEntry& other) const { return name < other.name; }
};

// The packed records of one listing call; ended tells whether the end record
// closed it.
std::vector<DirEntry> ParseListing(const std::vector<unsigned char>& buffer, std::uint64_t size, bool* ended) {
    std::vector<DirEntry> entries;
    *ended = false;
    std::uint64_t at = 0;
    while (at + 10 <= size) {
        std::uint16_t name_size = 0;
        std::memcpy(&name_size, &buffer[at + 8], sizeof name_size);
        if (name_size == 0) {
            *ended = at + 10 == size;
            break;
        }
        const std::uint64_t record = 11 + static_cast<std::uint64_t>(name_size);
        if (at + record > size) break;
        entries.push_back({std::string(reinterpret_cast<const char*>(&buffer[at + 11]), name_size - 1u),
                           buffer[at + 10]});
        EXPECT_EQ(buffer[at + 11 + name_size - 1], 0) << "a name ends with its NUL";
        at += record;
    }
    return entries;
}

// Removes what a test left in the store through a mount of the account's
// root: the home container must be empty by then.
void RemoveContainers(Host& host, const Identity& identity, const TempFolder& folder, const std::string& home,
                      const std::string& chunks) {
    Mount mount(host);
    const std::string config =
        WriteConfiguration(folder, "cleanup.xml", Configuration(identity, {"", "/" + chunks + "/nodes", "", ""}));
    ASSERT_EQ(mount.Start(config), ZOVFS_STATUS_OK);
    Ops ops(mount);
    if (!home.empty()) {
        EXPECT_EQ(ops.RemoveDir(home), ZOVFS_STATUS_OK) << "the home container is empty";
    }
    // Chunk nodes of removed files go with them; what is left is best effort.
    ops.RemoveDir(chunks + "/nodes");
    ops.RemoveDir(chunks);
    EXPECT_EQ(mount.Stop(), ZOVFS_STATUS_OK);
}

class MountE2ETest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const Library& library = Library::Get();
        ASSERT_TRUE(library.loaded()) << ZOV_LIBRARY_FILE << ": " << library.error;
        ASSERT_TRUE(folder_.ok());
    }
    TempFolder folder_;
    Host host_;
};

// Each identity version: mount, every operation of the table once with the
// status the store gives it, a file of several chunks, unmount.
TEST_P(MountE2ETest, EveryOperationThroughTheLoadedLibrary) {
    const std::string version = GetParam();
    if (version == "v2") {
        if (getenv("KEYSTONE_V2_URL") == nullptr) {
            FAIL() << "KEYSTONE_V2_URL is not set: run under scripts/with-testbed";
        }
        if (Optional("KEYSTONE_V2_URL").empty()) {
            GTEST_SKIP() << "no v2.0 shim: start the test bed with TESTBED_V2_SHIM=1";
        }
    }
    const Identity identity = IdentityFor(version);
    if (HasFailure()) return;
    const std::string home = RandomName("zov-e2e-home-");
    const std::string chunks = RandomName("zov-e2e-chunks-");
    const std::string config = WriteConfiguration(
        folder_, "mount.xml", Configuration(identity, {"/" + home, "/" + chunks + "/nodes", "", ""}));

    {
        Mount mount(host_);
        ASSERT_EQ(mount.Start(config), ZOVFS_STATUS_OK);
        ASSERT_EQ(mount.record().ops_size, sizeof(zovfs_ops_t));
        ASSERT_NE(mount.record().ops, nullptr);
        Ops ops(mount);

        const std::string dir = "e2e";
        const std::string data_path = dir + "/data";
        ASSERT_EQ(ops.MakeDir(dir), ZOVFS_STATUS_OK);

        // A file of several 64 KiB chunks, appended in odd pieces.
        std::vector<unsigned char> data = Bytes(555557, 1);
        const std::vector<std::size_t> pieces = {1, 4099, 65537, 12345, 100003, 77777, 131071, 3, 65535};
        std::uint64_t fh = 0;
        ASSERT_EQ(ops.Open(data_path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, &fh),
                  ZOVFS_STATUS_OK);
        EXPECT_NE(fh, 0u);
        ops.AppendAll(fh, data, pieces);
        if (HasFatalFailure()) return;
        // Before any flush, the size counts what was appended since.
        zovfs_stat_t st;
        std::memset(&st, 0xAB, sizeof st);
        EXPECT_EQ(ops.FileStat(fh, &st), ZOVFS_STATUS_OK);
        EXPECT_EQ(st.size, data.size());

        std::uint64_t padded = 99;
        EXPECT_EQ(ops.Pad(fh, &padded), ZOVFS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(padded, 0u);
        EXPECT_EQ(ops.Sync(fh), ZOVFS_STATUS_OK);

        std::memset(&st, 0xAB, sizeof st);
        EXPECT_EQ(ops.FileStat(fh, &st), ZOVFS_STATUS_OK);
        EXPECT_EQ(st.size, data.size());
        EXPECT_EQ(st.blksize, ZOVFS_STAT_BLKSIZE);
        EXPECT_TRUE(std::all_of(std::begin(st.reserved), std::end(st.reserved), [](std::uint8_t b) { return b == 0; }));

        // Data goes only at the end: inside it, the write is refused.
        const std::vector<unsigned char> tail = Bytes(5, 2);
        std::uint64_t written = 99;
        EXPECT_EQ(ops.Write(fh, tail.data(), tail.size(), 0, &written), kWriteAwayFromTheEnd);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(ops.Write(fh, tail.data(), tail.size(), data.size(), &written), ZOVFS_STATUS_OK);
        EXPECT_EQ(written, tail.size());
        data.insert(data.end(), tail.begin(), tail.end());

        EXPECT_EQ(ops.Truncate(fh, 10), ZOVFS_STATUS_NOT_SUPPORTED);
        // Locks are asked with waiting, which stored files refuse; a release
        // lets go of the whole file's lock level.
        EXPECT_EQ(ops.Lock(fh, ZOVFS_LOCK_EXCLUSIVE), ZOVFS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(ops.Lock(fh, ZOVFS_LOCK_SHARED), ZOVFS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(ops.Lock(fh, 3), kInvalidUsage);
        EXPECT_EQ(ops.Lock(fh, ZOVFS_LOCK_RELEASE), ZOVFS_STATUS_OK);
        // A sparse range is recorded on a file open for appending and applied
        // (as nothing, in the store) at the next flush.
        EXPECT_EQ(ops.Sparse(fh, {0, 4096}), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Sparse(fh, {0, 4096, 8192}), kInvalidUsage);
        zovfs_alloc_status_t alloc{};
        std::uint64_t alloc_entries[4] = {};
        alloc.entries = alloc_entries;
        alloc.count = 4;
        EXPECT_EQ(ops.GetAllocInfo(fh, &alloc), ZOVFS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(alloc.count, 4u) << "the status is left alone";
        EXPECT_EQ(ops.Sync(fh), ZOVFS_STATUS_OK);

        // Read back through the same handle, then through a new one.
        EXPECT_TRUE(ops.ReadAll(fh) == data) << "the data read back through the writing handle";
        EXPECT_EQ(ops.Close(fh), ZOVFS_STATUS_OK);
        unsigned char byte = 0;
        std::uint64_t unused = 0;
        EXPECT_EQ(ops.Read(fh, &byte, 1, 0, &unused), kBadFileHandle)
            << "a closed handle names nothing";

        std::memset(&st, 0xAB, sizeof st);
        EXPECT_EQ(ops.Stat(data_path, &st), ZOVFS_STATUS_OK);
        EXPECT_EQ(st.size, data.size());
        EXPECT_EQ(st.blksize, ZOVFS_STAT_BLKSIZE);

        std::uint64_t reader = 0;
        ASSERT_EQ(ops.Open(data_path, ZOVFS_ACCESS_READ_ONLY, &reader), ZOVFS_STATUS_OK);
        EXPECT_TRUE(ops.ReadAll(reader, 65536 + 3) == data) << "the data read back from the store";
        std::uint64_t count = 99;
        std::vector<unsigned char> beyond(16);
        EXPECT_EQ(ops.Read(reader, beyond.data(), beyond.size(), data.size() + 1, &count), ZOVFS_STATUS_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(ops.Truncate(reader, 0), kReadOnly);
        EXPECT_EQ(ops.Sparse(reader, {0, 4096}), ZOVFS_STATUS_NOT_SUPPORTED) << "not open for appending";
        EXPECT_EQ(ops.Close(reader), ZOVFS_STATUS_OK);

        // The listing: the one file, then the end record; then nothing more.
        std::uint64_t dh = 0;
        ASSERT_EQ(ops.OpenDir(dir, &dh), ZOVFS_STATUS_OK);
        std::vector<unsigned char> listing(ZOVFS_READDIR_MIN_BUFFER);
        zovfs_readdir_status_t readdir{listing.data(), listing.size()};
        EXPECT_EQ(ops.ReadDir(dh, &readdir), ZOVFS_STATUS_OK);
        bool ended = false;
        const std::vector<DirEntry> entries = ParseListing(listing, readdir.size, &ended);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "data");
        EXPECT_EQ(entries[0].type, ZOVFS_DIRENT_FILE);
        EXPECT_TRUE(ended);
        readdir = {listing.data(), listing.size()};
        EXPECT_EQ(ops.ReadDir(dh, &readdir), ZOVFS_STATUS_LISTING_ENDED);
        EXPECT_EQ(ops.CloseDir(dh), ZOVFS_STATUS_OK);

        // Renames, the safe one refusing an existing target; no clone.
        const std::string renamed = dir + "/renamed";
        const std::string safe = dir + "/safe";
        const std::string other = dir + "/other";
        EXPECT_EQ(ops.Rename(data_path, renamed), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Stat(data_path, &st), ZOVFS_STATUS_NOT_FOUND);
        EXPECT_EQ(ops.RenameSafe(renamed, safe), ZOVFS_STATUS_OK);
        const std::vector<unsigned char> small = Bytes(777, 3);
        ops.WriteFile(other, small, {100, 677});
        EXPECT_EQ(ops.RenameSafe(safe, other), ZOVFS_STATUS_EXISTS);
        EXPECT_EQ(ops.Clone(safe, dir + "/clone"), ZOVFS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(ops.Stat(dir + "/clone", &st), ZOVFS_STATUS_NOT_FOUND);

        // Swap copies the first file over the second and exchanges the
        // handles' paths.
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        ASSERT_EQ(ops.Open(safe, ZOVFS_ACCESS_READ_WRITE, &first), ZOVFS_STATUS_OK);
        ASSERT_EQ(ops.Open(other, ZOVFS_ACCESS_READ_WRITE, &second), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Swap(first, first), kInvalidUsage);
        EXPECT_EQ(ops.Swap(first, second), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Close(first), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Close(second), ZOVFS_STATUS_OK);
        std::uint64_t copy = 0;
        ASSERT_EQ(ops.Open(other, ZOVFS_ACCESS_READ_ONLY, &copy), ZOVFS_STATUS_OK);
        EXPECT_TRUE(ops.ReadAll(copy) == data) << "the second file holds the first one's data";
        EXPECT_EQ(ops.Close(copy), ZOVFS_STATUS_OK);

        EXPECT_EQ(ops.Unlink(safe), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Unlink(other), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Unlink(other), ZOVFS_STATUS_NOT_FOUND);
        EXPECT_EQ(ops.RemoveDir(dir), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Stop(), ZOVFS_STATUS_OK);
    }
    RemoveContainers(host_, identity, folder_, home, chunks);
    host_.ExpectEachCompletedOnce();
}

INSTANTIATE_TEST_SUITE_P(IdentityVersions, MountE2ETest, ::testing::Values("v1", "v2", "v3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Whether another process could take a write lock on the whole file: the
// journal's owner holds it while it lives (record locks belong to a process,
// so only another one sees them).
bool LockedByAnotherProcess(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) _exit(3);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(fd, F_GETLK, &probe) != 0) _exit(4);
        _exit(probe.l_type == F_UNLCK ? 0 : probe.l_pid == getppid() ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the probe process failed";
        return false;
    }
    EXPECT_LE(WEXITSTATUS(status), 1) << "probe answer " << WEXITSTATUS(status) << " for " << path;
    return WEXITSTATUS(status) == 1;
}

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool IsJournalName(const std::string& name) {
    const std::string prefix = "Swift-FIXME_account-";
    const std::string suffix = ".lockstorage";
    if (name.size() != prefix.size() + 36 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string guid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != '-' : !(std::isdigit(static_cast<unsigned char>(guid[i])) ||
                                       (guid[i] >= 'A' && guid[i] <= 'F'))) {
            return false;
        }
    }
    return true;
}

TEST(MountE2ELockTest, TheLockDirectoryHoldsTheMountsJournalUntilUnmount) {
    const Library& library = Library::Get();
    ASSERT_TRUE(library.loaded()) << ZOV_LIBRARY_FILE << ": " << library.error;
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const Identity identity = IdentityFor("v3");
    if (HasFailure()) return;
    const std::string chunks = RandomName("zov-e2e-chunks-");
    const std::string locks = folder.At("locks");
    const std::string lock_directory = locks + "/mount";
    const std::string config = WriteConfiguration(
        folder, "lock.xml", Configuration(identity, {"", "/" + chunks + "/nodes", lock_directory, ""}));
    ASSERT_FALSE(std::filesystem::exists(locks));

    Host host;
    {
        Mount mount(host);
        ASSERT_EQ(mount.Start(config), ZOVFS_STATUS_OK);
        EXPECT_TRUE(std::filesystem::is_directory(locks));
        ASSERT_TRUE(std::filesystem::is_directory(lock_directory)) << "both levels were made";
        const std::vector<std::string> journals = Names(lock_directory);
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_TRUE(IsJournalName(journals[0])) << journals[0];
        const std::string journal = lock_directory + "/" + journals[0];
        EXPECT_TRUE(LockedByAnotherProcess(journal)) << "the mount holds its journal";

        ASSERT_EQ(mount.Stop(), ZOVFS_STATUS_OK);
        // The journal stays for a later client's scan, no longer held.
        EXPECT_EQ(Names(lock_directory), journals);
        EXPECT_FALSE(LockedByAnotherProcess(journal)) << "the unmount gave the journal up";
        EXPECT_EQ(std::filesystem::file_size(journal), 0u) << "nothing was locked in the store";
    }
    RemoveContainers(host, identity, folder, "", chunks);
    host.ExpectEachCompletedOnce();
}

// The pool keeps up to this many finished threads for reuse.
constexpr int kIdlePoolThreads = 16;
// Each task manager: 32 workers and a timer.
constexpr int kTaskManagerThreads = 33;

TEST(MountE2EThreadTest, MountsShareTheStorageTaskManagerAndLeaveNoThread) {
    const Library& library = Library::Get();
    ASSERT_TRUE(library.loaded()) << ZOV_LIBRARY_FILE << ": " << library.error;
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const Identity identity = IdentityFor("v3");
    if (HasFailure()) return;
    const std::string chunks = RandomName("zov-e2e-chunks-");
    const std::string config =
        WriteConfiguration(folder, "mount.xml", Configuration(identity, {"", "/" + chunks + "/nodes", "", ""}));
    const std::string unusable = WriteConfiguration(folder, "unusable.xml", "<SwiftSettings/>\n");

    Host host;
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    // Threads at rest: what ran before, plus finished pool threads kept for
    // reuse (an earlier test may have filled the pool already, so a mount may
    // reuse up to that many). The first cycle fills the pool; later ones must
    // come back to it.
    int settled = -1;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle == 2) {
            // A failed mount lets its task manager go as well.
            Mount failed(host);
            EXPECT_EQ(failed.Start(unusable), kUnusableConfiguration);
        }
        Mount first(host);
        ASSERT_EQ(first.Start(config), ZOVFS_STATUS_OK);
        // One mount: its own task manager and the storage task manager.
        int count = AwaitThreadCount([&](int n) { return n - before <= 2 * kTaskManagerThreads + kIdlePoolThreads; });
        EXPECT_GE(count - before, 2 * kTaskManagerThreads - kIdlePoolThreads);
        EXPECT_LE(count - before, 2 * kTaskManagerThreads + kIdlePoolThreads);
        if (cycle == 1) {
            // A second mount at the same time brings its own task manager
            // only: the storage task manager is shared.
            Mount second(host);
            ASSERT_EQ(second.Start(config), ZOVFS_STATUS_OK);
            count = AwaitThreadCount([&](int n) { return n - before <= 3 * kTaskManagerThreads + kIdlePoolThreads; });
            EXPECT_GE(count - before, 3 * kTaskManagerThreads - kIdlePoolThreads);
            EXPECT_LE(count - before, 3 * kTaskManagerThreads + kIdlePoolThreads)
                << "a storage task manager of its own would add " << kTaskManagerThreads;
            std::printf("two mounts: %d threads, %d before the first mount\n", count, before);
            // The first one goes first; the second still holds the shared one.
            ASSERT_EQ(first.Stop(), ZOVFS_STATUS_OK);
            count = AwaitThreadCount([&](int n) { return n - before <= 2 * kTaskManagerThreads + kIdlePoolThreads; });
            EXPECT_GE(count - before, 2 * kTaskManagerThreads - kIdlePoolThreads);
            EXPECT_LE(count - before, 2 * kTaskManagerThreads + kIdlePoolThreads);
            ASSERT_EQ(second.Stop(), ZOVFS_STATUS_OK);
        } else {
            ASSERT_EQ(first.Stop(), ZOVFS_STATUS_OK);
        }
        const int limit = settled < 0 ? before + kIdlePoolThreads : settled;
        count = AwaitThreadCount([&](int n) { return n <= limit; });
        EXPECT_LE(count, limit) << "threads left after the unmount: " << count - before
                                << " more than before the first mount";
        std::printf("cycle %d: %d threads after the unmount, %d before the first mount\n", cycle, count, before);
        if (settled < 0) settled = count;
    }
    RemoveContainers(host, identity, folder, "", chunks);
    const int count = AwaitThreadCount([&](int n) { return n <= settled; });
    EXPECT_LE(count, settled);
    host.ExpectEachCompletedOnce();
}

// The store over TLS through the v1 front: with the test bed's certificate
// authority the mount goes through and a file makes the round trip; without
// it, with verification on, the mount is refused.
TEST(MountE2ETlsTest, AMountOverTlsChecksTheStoresCertificate) {
    const Library& library = Library::Get();
    ASSERT_TRUE(library.loaded()) << ZOV_LIBRARY_FILE << ": " << library.error;
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string url = Required("SWIFT_TLS_URL");
    const std::string authority = Required("SWIFT_TLS_CA_BUNDLE");
    Required("SWIFT_TLS_AUTH_URL");
    Identity identity = IdentityFor("v1");
    if (HasFailure()) return;
    identity.endpoint = url;
    const std::string home = RandomName("zov-e2e-tls-home-");
    const std::string chunks = RandomName("zov-e2e-tls-chunks-");
    const Settings verified{"/" + home, "/" + chunks + "/nodes", "",
                            "  <SslSettings><VerifyPeer>1</VerifyPeer><VerifyHost>1</VerifyHost>"
                            "<PathToFileWithCertificateAuthorityBundle>" + XmlText(authority) +
                                "</PathToFileWithCertificateAuthorityBundle></SslSettings>\n"};
    Settings unverified = verified;
    unverified.ssl = "  <SslSettings><VerifyPeer>1</VerifyPeer><VerifyHost>1</VerifyHost></SslSettings>\n";

    Host host;
    {
        Mount refused(host);
        EXPECT_EQ(refused.Start(WriteConfiguration(folder, "unverified.xml", Configuration(identity, unverified))),
                  kPeerCertificateRefused);
        EXPECT_FALSE(refused.mounted());
    }
    {
        Mount mount(host);
        ASSERT_EQ(mount.Start(WriteConfiguration(folder, "tls.xml", Configuration(identity, verified))),
                  ZOVFS_STATUS_OK);
        Ops ops(mount);
        const std::vector<unsigned char> data = Bytes(200003, 4);
        ops.WriteFile("tls-file", data, {65537, 3, 99999});
        std::uint64_t fh = 0;
        ASSERT_EQ(ops.Open("tls-file", ZOVFS_ACCESS_READ_ONLY, &fh), ZOVFS_STATUS_OK);
        EXPECT_TRUE(ops.ReadAll(fh) == data);
        EXPECT_EQ(ops.Close(fh), ZOVFS_STATUS_OK);
        EXPECT_EQ(ops.Unlink("tls-file"), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Stop(), ZOVFS_STATUS_OK);
    }
    {
        // The account's root, over the same front.
        Mount mount(host);
        ASSERT_EQ(mount.Start(WriteConfiguration(
                      folder, "tls-cleanup.xml",
                      Configuration(identity, {"", verified.chunks, "", verified.ssl}))),
                  ZOVFS_STATUS_OK);
        Ops ops(mount);
        EXPECT_EQ(ops.RemoveDir(home), ZOVFS_STATUS_OK);
        ops.RemoveDir(chunks + "/nodes");
        ops.RemoveDir(chunks);
        EXPECT_EQ(mount.Stop(), ZOVFS_STATUS_OK);
    }
    host.ExpectEachCompletedOnce();
}

}  // namespace
}  // namespace ZovE2E
