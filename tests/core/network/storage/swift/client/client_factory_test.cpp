// The client factory and Connect: the pieces of one connection, the lock
// journal made at connection, and Connect's refusals. Nothing here reaches
// the network.
#include "core/network/storage/swift/client/client_factory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/error.h"
#include "core/file/unix/posixsp.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/lock_storage.h"
#include "core/network/storage/common/task.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "core/network/storage/swift/client/client.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"
#include "core/network/storage/swift/client/traits.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using PosixTesting::TempDir;

// The source path that errors raised by the factory record as their file; IsRaisedAt compares it
// with strcmp, so it must match exactly.
constexpr char kSource[] = "core/network/storage/swift/client/client_factory";
// One hour in milliseconds; IsHeld passes its negation as the journal expiry.
constexpr std::int64_t kHourMs = 3600000;

// Every journal made for the kLockAccountName prefix must match this in full: the prefix, a GUID
// of uppercase hex groups of 8, 4, 4, 4 and 12 digits, and ".lockstorage". Being static, the
// pattern is compiled once and then shared.
const std::regex& JournalName() {
    static const std::regex name(
        "Swift-FIXME_account-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.lockstorage");
    return name;
}

// The entry names of a directory without "." and "..". A directory that cannot be opened gives an
// empty list, which callers cannot tell apart from an empty directory.
std::vector<std::string> EntryNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // Sorted because readdir returns entries in no fixed order, so comparisons and names[0] stay
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts the raw pointer from MakeLocalDir into a unique_ptr. Connect takes that pointer by
// reference and may take it over.
std::unique_ptr<rio_dir> LocalDir(const std::string& path) { return std::unique_ptr<rio_dir>(MakeLocalDir(path)); }

// Whether a journal's client still holds it: a client connecting with an
// expiry in the future removes every journal it can lock, so a journal
// survives that only while its owner holds it.
bool IsHeld(const std::string& directory, const std::string& journal) {
    // The lock storage made here is a temporary, dropped at the end of the statement; only its
    // sweep on creation matters. An expiry of minus one hour makes even a journal written a moment
    // ago old enough to remove, so only a lock its owner still holds keeps the file.
    CreateLockStorage(LocalDir(directory), MakeLockNamePrefix(kLockAccountName), -kHourMs);
    return PosixTesting::Exists(directory + "/" + journal);
}

// Backdates both the access and the modification time of path by age_ms, so the journal sweep sees
// the file as that old. For example, 120000 sets both times two minutes into the past.
void SetAge(const std::string& path, std::int64_t age_ms) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t then_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() - age_ms;
    timespec times[2];
    times[0].tv_sec = then_ms / 1000;
    // The millisecond remainder becomes nanoseconds: then_ms 5123 gives 5 s and 123000000 ns.
    times[0].tv_nsec = (then_ms % 1000) * 1000000;
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW sets the times of the entry itself and not of a link target. A failed
    // ASSERT here only returns from SetAge; the calling test goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An endpoint with the storage path "/v1/AUTH_test", host verification off and peer verification
// on. The tests compare these distinct values with what reaches the HTTP client's TLS parameters.
// Port 0 is the default.
Keystone::ServiceEndpoint Endpoint(const std::string& host, std::uint32_t port = 0) {
    Keystone::ServiceEndpoint endpoint;
    endpoint.host = host;
    endpoint.port = port;
    endpoint.path = "/v1/AUTH_test";
    endpoint.tls.certificate_path = u"/etc/zov/ca.pem";
    endpoint.tls.verify_host = 0;
    endpoint.tls.verify_peer = 1;
    return endpoint;
}

// Administrator settings with the home "/home/user". The chunk storage path is a parameter because
// the refusal tests vary it.
UserSettings User(std::u16string chunk_storage_path = u"/chunks/nodes") {
    UserSettings user;
    user.home_path = u"/home/user";
    user.administrator = true;
    user.chunk_storage_path = std::move(chunk_storage_path);
    return user;
}

// The error the call throws; success when it throws none.
Common::Error ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    // A default-constructed Common::Error stands for "nothing thrown". Exceptions of other types
    // pass through and fail the test.
    return Common::Error();
}

::testing::AssertionResult IsRaisedAt(const Common::Error& error, Common::ErrorCode code, const char* function,
                                      std::uint32_t line, const std::u16string& message) {
    // The error passes only if its code, its message and the file, function and line it records
    // all match. The file is compared against kSource. A null file or function pointer fails the
    // check instead of reaching strcmp.
    const Common::ErrorLocation where = error.Location();
    if (error.Code() == code && where.file != nullptr && std::strcmp(where.file, kSource) == 0 &&
        where.function != nullptr && std::strcmp(where.function, function) == 0 && where.line == line &&
        error.Message() == message) {
        return ::testing::AssertionSuccess();
    }
    // The code is printed in hex, then the stream is switched back to decimal for the line,
    // because the base setting persists on the stream.
    return ::testing::AssertionFailure() << "got " << Common::ErrorToString(error) << ", expected " << std::hex
                                         << code << " at " << function << ":" << std::dec << line;
}

// Connect with the Swift storage type. lock is passed by reference so a test can see whether
// Connect took the directory over (left null) or did not touch it.
std::shared_ptr<Client> ConnectTo(const Keystone::ServiceEndpoint& endpoint, std::unique_ptr<rio_dir>& lock,
                                  const UserSettings& user = User(), const ClientSettings& settings = {}) {
    return Connect(kSwiftStorageType, user, settings, endpoint, lock);
}

// ---- the lock-name prefix

TEST(SwiftClientFactoryTest, TheLockNamePrefixNamesTheAccount) {
    // "Swift-" is followed by the account and a hyphen; an empty account gives just "Swift-" with
    // no second hyphen.
    const struct {
        std::string account;
        std::u16string prefix;
    } cases[] = {
        {kLockAccountName, u"Swift-FIXME_account-"},
        {"", u"Swift-"},
        {"caf\xE9", u"Swift-caf\u00E9-"},  // one unit per byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeLockNamePrefix(c.account), c.prefix) << c.account;
    }
}

// ---- Connect's refusals

TEST(SwiftClientFactoryTest, OnlyTheSwiftStorageTypeIsSupported) {
    TempDir dir;
    std::unique_ptr<rio_dir> lock = LocalDir(dir.path());
    // Kept to prove that a refused Connect leaves the caller's pointer as it was.
    rio_dir* const given = lock.get();
    // Storage type 1 is not kSwiftStorageType, so Connect raises the refusal itself before the
    // factory is built.
    const Common::Error error = ErrorOf([&] { Connect(1, User(), ClientSettings(), Endpoint("https://s"), lock); });
    EXPECT_TRUE(IsRaisedAt(error, Common::FileErrorCode::UnsupportedFileType, "Connect", 101,
                           u"Unsupported file type."));
    // Refused before anything was taken over or made.
    EXPECT_EQ(lock.get(), given);
    // An empty directory shows that no journal was written.
    EXPECT_TRUE(EntryNames(dir.path()).empty());
}

// The chunk storage path is checked after the lock storage was made: its
// journal is written, then given up again with the failed factory.
TEST(SwiftClientFactoryTest, ABadChunkStoragePathFailsAndReleasesTheJournal) {
    // An empty path is reported as a missing mandatory parameter whose "content" names the
    // setting. A relative path and one starting with a blank both fail name resolution. Each case
    // runs with and without a lock directory.
    const struct {
        std::u16string path;
        Common::ErrorCode code;
        std::uint32_t line;
        std::u16string message;
        const char* content;
    } cases[] = {
        {u"", Common::StorageErrorCode::MandatoryParameterExpected, 37, u"Mandatory parameter is expected.",
         "ChunkStoragePath"},
        {u"chunks/nodes", Common::FileErrorCode::CannotResolveName, 41, u"Cannot resolve the file name.", nullptr},
        {u" /chunks", Common::FileErrorCode::CannotResolveName, 41, u"Cannot resolve the file name.", nullptr},
    };
    for (const auto& c : cases) {
        for (const bool with_lock_directory : {true, false}) {
            SCOPED_TRACE(PosixTesting::Narrow(c.path.c_str()) + (with_lock_directory ? " with" : " without"));
            TempDir dir;
            std::unique_ptr<rio_dir> lock = with_lock_directory ? LocalDir(dir.path()) : nullptr;
            const Common::Error error = ErrorOf([&] { ConnectTo(Endpoint("https://s"), lock, User(c.path)); });
            // Raised in the OpenstackClientFactory constructor, which runs only after the lock
            // storage was made.
            EXPECT_TRUE(IsRaisedAt(error, c.code, "OpenstackClientFactory", c.line, c.message));
            if (c.content != nullptr) {
                ASSERT_NE(error.GetString("content"), nullptr);
                EXPECT_STREQ(error.GetString("content"), c.content);
            }
            // The pointer is null in both runs: with a directory, Connect took it over even though
            // it then failed.
            EXPECT_EQ(lock, nullptr);
            const std::vector<std::string> names = EntryNames(dir.path());
            if (!with_lock_directory) {
                EXPECT_TRUE(names.empty());
                continue;
            }
            // With a directory, exactly one journal is left: written, then given up by the failed
            // factory. IsHeld then shows that nobody holds it any more.
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(std::regex_match(names[0], JournalName())) << names[0];
            EXPECT_FALSE(IsHeld(dir.path(), names[0]));
        }
    }
}

// ---- the lock storage

TEST(SwiftClientFactoryTest, ALockDirectoryGetsAJournalHeldWhileTheConnectionLives) {
    TempDir dir;
    std::unique_ptr<rio_dir> lock = LocalDir(dir.path());
    std::shared_ptr<Client> client = ConnectTo(Endpoint("https://s"), lock);
    ASSERT_NE(client, nullptr);
    // Connect moves the directory into the lock storage of the connection.
    EXPECT_EQ(lock, nullptr) << "Connect takes the directory over";
    EXPECT_NE(client->GetConnectionContext()->lock_storage, nullptr);

    const std::vector<std::string> names = EntryNames(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], JournalName())) << names[0];
    // While the client lives, its journal survives the sweep.
    EXPECT_TRUE(IsHeld(dir.path(), names[0]));

    // Dropping the last reference to the client releases the journal, so the sweep in IsHeld may
    // remove it.
    client.reset();
    EXPECT_FALSE(IsHeld(dir.path(), names[0]));
}

// The journals the connection recognises are those of its prefix, and it
// removes them by the expiry of the client settings.
TEST(SwiftClientFactoryTest, OtherClientsJournalsAreRemovedByTheSettingsExpiry) {
    // The setup uses an own-prefix journal aged 120 s, a journal with another prefix aged 120 s,
    // and an own-prefix journal aged 1 s, with an expiry of 60000 ms. Only the first is both older
    // than the expiry and of this prefix, so it alone is removed. The other prefix survives
    // despite its age.
    TempDir dir;
    const std::string guid = "0123ABCD-4567-89EF-0123-456789ABCDEF";
    const std::string old_journal = "Swift-FIXME_account-" + guid + ".lockstorage";
    const std::string other_prefix = "Swift-other-" + guid + ".lockstorage";
    const std::string young_journal = "Swift-FIXME_account-1123ABCD-4567-89EF-0123-456789ABCDEF.lockstorage";
    for (const std::string& name : {old_journal, other_prefix, young_journal}) {
        PosixTesting::WriteFile(dir.At(name), "");
        SetAge(dir.At(name), name == young_journal ? 1000 : 120000);
    }
    ClientSettings settings;
    settings.lock_journal_expiry_ms = 60000;
    std::unique_ptr<rio_dir> lock = LocalDir(dir.path());
    std::shared_ptr<Client> client = ConnectTo(Endpoint("https://s"), lock, User(), settings);

    EXPECT_FALSE(PosixTesting::Exists(dir.At(old_journal)));
    EXPECT_TRUE(PosixTesting::Exists(dir.At(other_prefix)));
    EXPECT_TRUE(PosixTesting::Exists(dir.At(young_journal)));
    // The three entries are the other prefix, the young journal and the journal of this
    // connection.
    EXPECT_EQ(EntryNames(dir.path()).size(), 3u) << "the own journal was made";
}

TEST(SwiftClientFactoryTest, WithoutALockDirectoryNoLockStorageIsMadeAndNothingWritten) {
    TempDir dir;
    // Switches to the temporary directory so that a file written at a relative path would show up
    // in it. The old directory is restored before any ASSERT that could end the test early.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    std::unique_ptr<rio_dir> none;
    std::shared_ptr<Client> client = ConnectTo(Endpoint("https://s"), none);
    // A factory built directly with a null lock directory has no lock storage either.
    OpenstackClientFactory factory(ClientSettings(), User(), MakeLockNamePrefix(kLockAccountName), nullptr);

    EXPECT_EQ(chdir(previous), 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetConnectionContext()->lock_storage, nullptr);
    EXPECT_EQ(factory.GetLockStorage(), nullptr);
    EXPECT_TRUE(EntryNames(dir.path()).empty());
}

// ---- the connection context

TEST(SwiftClientFactoryTest, TheStoreIsReachedAtTheEndpoint) {
    // With port 0, nothing is added to the host. A host that already has a port keeps it, and the
    // endpoint's port is then ignored. Otherwise ":port" is appended.
    const struct {
        std::string host;
        std::uint32_t port;
        std::string url;
    } cases[] = {
        {"https://store.example", 0, "https://store.example"},      // port 0 adds none
        {"http://127.0.0.1:8080", 0, "http://127.0.0.1:8080"},      // the host's own port stays
        {"https://store.example", 8443, "https://store.example:8443"},
        {"http://127.0.0.1:8080", 9090, "http://127.0.0.1:8080"},   // and no second one is added
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.port));
        std::unique_ptr<rio_dir> none;
        const Keystone::ServiceEndpoint endpoint = Endpoint(c.host, c.port);
        ClientSettings settings;
        // Non-default values, so the checks below can tell that these settings reached the
        // context.
        settings.file_chunk_size = 12345;
        settings.max_parallel_writes = 7;
        std::shared_ptr<Client> client = ConnectTo(endpoint, none, User(), settings);
        ASSERT_NE(client, nullptr);
        const std::shared_ptr<ConnectionContext>& context = client->GetConnectionContext();
        ASSERT_NE(context, nullptr);
        ASSERT_NE(context->http_client, nullptr);
        EXPECT_EQ(context->http_client->BuildUrl(), c.url);

        const Http::TlsParameters* tls = context->http_client->GetTlsParameters();
        ASSERT_NE(tls, nullptr);
        EXPECT_EQ(tls->certificate_path, endpoint.tls.certificate_path);
        EXPECT_EQ(tls->kind, endpoint.tls.kind);
        EXPECT_EQ(tls->verify_host, 0);
        EXPECT_EQ(tls->verify_peer, 1);

        // The account logic is held through a base pointer. dynamic_cast confirms it is an
        // AccountLogic, whose storage path is the endpoint path with a trailing slash.
        auto* account = dynamic_cast<AccountLogic*>(context->account_logic.get());
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(account->storage_path(), "/v1/AUTH_test/");

        EXPECT_EQ(context->home_path, u"/home/user");
        EXPECT_TRUE(context->administrator);
        EXPECT_EQ(context->settings.file_chunk_size, 12345u);
        EXPECT_EQ(context->settings.max_parallel_writes, 7u);
        EXPECT_NE(context->task_manager, nullptr);
        EXPECT_NE(context->traits, nullptr);
    }
}

// A protocol that records which of the factory's parts are asked for.
class RecordingFactory final : public ClientFactory {
public:
    // The base gets default settings, the home "/h", no administrator, the prefix "p-" and no lock
    // directory; the test below checks these in the context.
    RecordingFactory() : ClientFactory(ClientSettings(), u"/h", false, u"p-", nullptr) {}

    std::shared_ptr<Http::Client> CreateHttpClient(const Http::ConnectionParameters& parameters,
                                                   const Http::TlsParameters* tls) override {
        calls.push_back("http");
        // Delegates to the base so the context gets a real client, and keeps the result for the
        // identity check.
        http = ClientFactory::CreateHttpClient(parameters, tls);
        return http;
    }
    std::shared_ptr<TaskManager> GetTaskManager() override {
        calls.push_back("tasks");
        tasks = ClientFactory::GetTaskManager();
        return tasks;
    }
    std::shared_ptr<Traits> CreateTraits() override {
        calls.push_back("traits");
        // Traits come from Swift::CreateTraits itself, not from the base class.
        traits = Swift::CreateTraits();
        return traits;
    }

    std::vector<std::string> calls;
    std::shared_ptr<Http::Client> http;
    std::shared_ptr<TaskManager> tasks;
    std::shared_ptr<Traits> traits;
};

TEST(SwiftClientFactoryTest, TheContextIsMadeOfTheFactorysPartsInOrder) {
    RecordingFactory factory;
    auto account = std::make_shared<AccountLogic>("/v1/a", nullptr);
    Http::ConnectionParameters parameters;
    parameters.url = "http://127.0.0.1:1";
    // With no TLS parameters passed, the HTTP client reports none (checked below).
    std::shared_ptr<ConnectionContext> context = factory.CreateConnectionContext(parameters, nullptr, account);

    // The context builder asks for its parts in this order: the HTTP client, then the task
    // manager, then the traits.
    EXPECT_EQ(factory.calls, (std::vector<std::string>{"http", "tasks", "traits"}));
    EXPECT_EQ(context->http_client, factory.http);
    EXPECT_EQ(context->task_manager, factory.tasks);
    EXPECT_EQ(context->traits, factory.traits);
    EXPECT_EQ(context->account_logic, account);
    EXPECT_EQ(context->http_client->GetTlsParameters(), nullptr);
    EXPECT_EQ(context->home_path, u"/h");
    EXPECT_FALSE(context->administrator);
    EXPECT_EQ(context->lock_storage, nullptr);
}

// ---- the shared storage task manager

TEST(SwiftClientFactoryTest, ConnectionsShareOneTaskManagerWhileAnyHoldsIt) {
    // Separate factories get the same task manager as long as someone holds it.
    OpenstackClientFactory first(ClientSettings(), User(), u"Swift-", nullptr);
    OpenstackClientFactory second(ClientSettings(), User(), u"Swift-", nullptr);
    std::shared_ptr<TaskManager> manager = first.GetTaskManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(second.GetTaskManager(), manager);

    std::unique_ptr<rio_dir> none;
    std::shared_ptr<Client> client = ConnectTo(Endpoint("https://s"), none);
    EXPECT_EQ(client->GetConnectionContext()->task_manager, manager);

    // Once the last holder lets go, the manager stops and the next
    // connection gets a new one.
    std::weak_ptr<TaskManager> released = manager;
    // The manager is held here and by the client's context; both must let go before the weak
    // pointer expires.
    manager.reset();
    client.reset();
    EXPECT_TRUE(released.expired());
    std::shared_ptr<TaskManager> fresh = second.GetTaskManager();
    ASSERT_NE(fresh, nullptr);
    // The old manager stays expired, so fresh is a new instance, not a revived one.
    EXPECT_TRUE(released.expired());
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    // The posted task fulfils the promise; waiting up to ten seconds shows that the new manager's
    // worker runs.
    fresh->Post([&ran] { ran.set_value(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the new manager runs tasks";
}

TEST(SwiftClientFactoryTest, MountsSetUpAtOnceGetOneTaskManager) {
    // Eight threads each build a factory, then block on the shared future. Setting the gate
    // releases all their GetTaskManager calls at once, so they race for the shared manager.
    constexpr int kMounts = 8;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::future<std::shared_ptr<TaskManager>>> managers;
    for (int i = 0; i < kMounts; ++i) {
        managers.push_back(std::async(std::launch::async, [open] {
            OpenstackClientFactory factory(ClientSettings(), User(), u"Swift-", nullptr);
            // The factory is built before the gate, so only GetTaskManager takes part in the race.
            open.wait();
            return factory.GetTaskManager();
        }));
    }
    gate.set_value();
    std::vector<std::shared_ptr<TaskManager>> got;
    for (auto& manager : managers) {
        // A bound of thirty seconds turns a deadlock into a failure instead of a hang.
        ASSERT_EQ(manager.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        got.push_back(manager.get());
    }
    for (const auto& manager : got) {
        ASSERT_NE(manager, nullptr);
        // Every thread got the same instance. got keeps each reference alive, so the manager
        // cannot be replaced during the comparisons.
        EXPECT_EQ(manager, got[0]);
    }
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
