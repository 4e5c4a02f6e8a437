#ifndef TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LINKED_MOUNT_TEST_H
#define TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LINKED_MOUNT_TEST_H

// The fixture of the tests that mount the test bed's store through the entry
// points linked into the test: a private folder for configuration files,
// home and chunk containers of names no other run uses, the configuration
// files, the removal of what a test stored, and the checks that end every
// test: each call completed exactly once, and no library thread left after
// the unmounts beyond the pool's idle ones.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovMountTesting {

class LinkedMountTest : public ::testing::Test {
protected:
    // The pool keeps up to this many finished threads for reuse.
    static constexpr int kIdlePoolThreads = 16;

    // The identity part of a configuration: v1 (the store's own auth) or
    // v3 (a password scoped to a project, all by names).
    static std::string V1Catalogue(const std::string& endpoint, const std::string& user, const std::string& key) {
        return "  <KeystoneCatalogue>\n    <ApiVersion>v1</ApiVersion><Endpoint>" + XmlText(endpoint) +
               "</Endpoint>\n    <Identity><Password><UserName>" + XmlText(user) + "</UserName><Password>" +
               XmlText(key) + "</Password></Password></Identity>\n  </KeystoneCatalogue>\n";
    }
    static std::string V3Catalogue(const std::string& endpoint, const std::string& user_domain,
                                   const std::string& user, const std::string& password,
                                   const std::string& project_domain, const std::string& project) {
        return "  <KeystoneCatalogue>\n    <ApiVersion>v3</ApiVersion><Endpoint>" + XmlText(endpoint) +
               "</Endpoint>\n    <Identity><Password><UserDomainName>" + XmlText(user_domain) +
               "</UserDomainName><UserName>" + XmlText(user) + "</UserName><Password>" + XmlText(password) +
               "</Password></Password></Identity>\n    <Scope><Project><ProjectDomainName>" +
               XmlText(project_domain) + "</ProjectDomainName><ProjectName>" + XmlText(project) +
               "</ProjectName></Project></Scope>\n  </KeystoneCatalogue>\n";
    }

    // The start of every test: the thread count to compare with at the end,
    // the folder, the containers' names (prefix "-home-" and "-chunks-").
    void Prepare(const std::string& prefix) {
        baseline_threads_ = BaselineThreadCount();
        ASSERT_GT(baseline_threads_, 0);
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(&name[0]), nullptr);
        folder_ = name;
        home_ = RandomName(prefix + "-home-");
        chunks_ = RandomName(prefix + "-chunks-");
    }

    // The end of every test, once its mounts are gone and the threads of
    // its own helpers (proxies, watchers) have ended.
    void Conclude() {
        host_.ExpectEachCompletedOnce();
        if (baseline_threads_ > 0) {
            const int count = AwaitThreadCount([this](int n) { return n <= baseline_threads_ + kIdlePoolThreads; });
            EXPECT_LE(count, baseline_threads_ + kIdlePoolThreads)
                << "threads left after the unmounts: " << count - baseline_threads_ << " more than at the start";
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // Writes a configuration of the home container (root: of the account's
    // root) with the given identity part; its path.
    std::string WriteConfig(const std::string& catalogue, bool root = false, std::size_t chunk_size = 65536,
                            int parallel_writes = 2) {
        return WriteConfigAt(root ? std::string() : "/" + home_, catalogue, chunk_size, parallel_writes);
    }

    // The same with the HomePath given as written.
    std::string WriteConfigAt(const std::string& home_path, const std::string& catalogue,
                              std::size_t chunk_size = 65536, int parallel_writes = 2) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SwiftSettings>\n";
        xml += "  <UserSettings><HomePath>" + XmlText(home_path) + "</HomePath><ChunkStoragePath>/" + chunks_ +
               "/nodes</ChunkStoragePath></UserSettings>\n";
        xml += "  <ClientSettings><FileChunkSize>" + std::to_string(chunk_size) +
               "</FileChunkSize><MaxParallelWrites>" + std::to_string(parallel_writes) +
               "</MaxParallelWrites></ClientSettings>\n";
        xml += catalogue + "</SwiftSettings>\n";
        const std::string path = folder_ + "/mount-" + std::to_string(++configs_) + ".xml";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
        return path;
    }

    // Through a mount of the account's root (root_config): removes the files
    // and then the folders (both relative to the home container), the home
    // container, which must be empty then, and the chunk containers.
    void RemoveStored(const std::string& root_config, const std::vector<std::string>& files,
                      const std::vector<std::string>& folders = {}) {
        Mount mount(host_, root_config);
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        for (const std::string& name : files) mount.Unlink(home_ + "/" + name);
        for (const std::string& name : folders) mount.RemoveDir(home_ + "/" + name);
        EXPECT_EQ(mount.RemoveDir(home_), ZOVFS_STATUS_OK) << "the home container is empty";
        mount.RemoveDir(chunks_ + "/nodes");
        mount.RemoveDir(chunks_);
    }

    Host host_;
    std::string folder_;
    std::string home_;
    std::string chunks_;
    int baseline_threads_ = 0;
    int configs_ = 0;
};

// Mounts of the test bed's store with identity v1, through a fault proxy in
// front of its Swift (tempauth's storage URL then names the proxy too) or
// straight; the files the test stores in files_ are removed at the end.
class ProxiedMountTest : public LinkedMountTest {
protected:
    void PrepareProxied(const std::string& prefix) {
        Prepare(prefix);
        swift_url_ = Network::Testing::Required("SWIFT_URL");
        user_ = Network::Testing::Required("TEMPAUTH_USER");
        key_ = Network::Testing::Required("TEMPAUTH_KEY");
        if (HasFailure()) return;
        proxy_.reset(new Network::Testing::FaultProxy(swift_url_));
    }

    void ConcludeProxied() {
        if (proxy_) RemoveStored(Config(false, true), files_);
        // The proxy's threads are the test's: gone before the count.
        proxy_.reset();
        Conclude();
    }

    // A configuration of the home container through the proxy or straight
    // to the store; root: the account's root.
    std::string Config(bool through_proxy, bool root = false) {
        return WriteConfig(V1Catalogue(through_proxy ? proxy_->Url() : swift_url_, user_, key_), root);
    }

    std::unique_ptr<Network::Testing::FaultProxy> proxy_;
    std::string swift_url_;
    std::string user_;
    std::string key_;
    std::vector<std::string> files_;
};

}  // namespace ZovMountTesting

#endif
