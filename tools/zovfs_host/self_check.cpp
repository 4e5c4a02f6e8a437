/*
 * Exercises the operation table once, in a fresh directory named after the process id. It creates,
 * writes, syncs, reads back and closes a file, then lists the directory, and finally renames,
 * stats and removes the file and the directory. Each step is checked with Host::Expect, which
 * records a failure and goes on, so later steps still run after one fails.
 */
#include "tools/zovfs_host/self_check.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZovHost {

void RunSelfCheck(Host& host) {
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    host.Expect(host.ops_size() == sizeof(zovfs_ops_t), "the table holds 23 entries");
    // The process id keeps concurrent runs against one store from sharing a directory.
    const std::string dir = "zovfs-host-" + std::to_string(getpid());
    const std::string file = dir + "/hello.txt";
    const std::string renamed = dir + "/renamed.txt";
    const std::string data = "hello from the host\n";

    host.Expect(host.Run("mkdir", [&](zovfs_done_fn d, void* c) { ops->mkdir(m, dir.c_str(), d, c); }) == 0,
                "mkdir");
    std::uint64_t fh = 0;
    // No truncate flag is needed, since the directory was just made.
    const std::uint32_t create = ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE;
    host.Expect(host.Run("open (create)",
                         [&](zovfs_done_fn d, void* c) { ops->open(m, file.c_str(), create, &fh, d, c); }) == 0,
                "open");
    zovfs_append_status_t appended{};
    host.Expect(host.Run("append", [&](zovfs_done_fn d, void* c) {
        ops->append(m, fh, data.data(), data.size(), 0, &appended, d, c);
    }) == 0 && appended.written == data.size(), "append");
    host.Expect(host.Run("sync", [&](zovfs_done_fn d, void* c) { ops->sync(m, fh, d, c); }) == 0, "sync");
    zovfs_stat_t st{};
    host.Expect(host.Run("fstat", [&](zovfs_done_fn d, void* c) { ops->fstat(m, fh, &st, d, c); }) == 0 &&
                    st.size == data.size(),
                "fstat size");
    std::vector<char> buffer(data.size());
    std::uint64_t count = 0;
    host.Expect(host.Run("read", [&](zovfs_done_fn d, void* c) {
        ops->read(m, fh, buffer.data(), buffer.size(), 0, &count, d, c);
    }) == 0 && std::string(buffer.data(), count) == data, "read back");
    host.Expect(host.Run("close", [&](zovfs_done_fn d, void* c) { ops->close(m, fh, d, c); }) == 0, "close");

    std::uint64_t dh = 0;
    host.Expect(host.Run("opendir", [&](zovfs_done_fn d, void* c) { ops->opendir(m, dir.c_str(), &dh, d, c); }) == 0,
                "opendir");
    // The check expects the smallest buffer the library accepts to return the one entry and the
    // end record in a single readdir. That is an 11-byte record start, the 9 name bytes plus one
    // more within the name size, and a 10-byte end record: 31 bytes in all.
    std::vector<unsigned char> listing(ZOVFS_READDIR_MIN_BUFFER);
    zovfs_readdir_status_t status{listing.data(), listing.size()};
    host.Expect(host.Run("readdir", [&](zovfs_done_fn d, void* c) { ops->readdir(m, dh, &status, d, c); }) == 0 &&
                    status.size == 11 + std::strlen("hello.txt") + 1 + 10,
                "one entry and the end record");
    host.Expect(host.Run("closedir", [&](zovfs_done_fn d, void* c) { ops->closedir(m, dh, d, c); }) == 0,
                "closedir");

    host.Expect(host.Run("rename", [&](zovfs_done_fn d, void* c) {
        ops->rename(m, file.c_str(), renamed.c_str(), d, c);
    }) == 0, "rename");
    // st is reused here; the stat of the new name must give the appended length, showing that the
    // data moved with the rename.
    host.Expect(host.Run("stat", [&](zovfs_done_fn d, void* c) { ops->stat(m, renamed.c_str(), &st, d, c); }) == 0 &&
                    st.size == data.size(),
                "stat after rename");
    host.Expect(host.Run("unlink", [&](zovfs_done_fn d, void* c) { ops->unlink(m, renamed.c_str(), d, c); }) == 0,
                "unlink");
    // rmdir comes after unlink so that the directory is empty when it is removed; a fully passing
    // run leaves nothing behind in the store.
    host.Expect(host.Run("rmdir", [&](zovfs_done_fn d, void* c) { ops->rmdir(m, dir.c_str(), d, c); }) == 0,
                "rmdir");
}

}  // namespace ZovHost

