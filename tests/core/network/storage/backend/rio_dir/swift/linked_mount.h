/*
 * Mounts the store through the zovfs entry points linked into the test and wraps the mount's
 * operation table in calls that each wait on the host for their single completion. A Mount mounts
 * in its constructor and unmounts in its destructor, but only if the mount succeeded. Between the
 * two, Ops() and M() reach the record the library filled in. The helpers for listing, appending
 * and checked reading build on the one-call wrappers and return the first failing status. Bytes
 * gives reproducible contents for the reads to be checked against.
 */
#ifndef TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LINKED_MOUNT_H
#define TESTS_CORE_NETWORK_STORAGE_BACKEND_RIO_DIR_SWIFT_LINKED_MOUNT_H

// A mount through the entry points linked into the test (not loaded), with
// the operations the tests of faults and soaks use, each awaited through the
// host; and deterministic file contents to check reads against.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/mount_test_host.h"
#include "tools/zovfs_host/completion.h"
#include "zovfs.h"

namespace ZovMountTesting {

// Deterministic bytes, different for each seed.
inline std::vector<unsigned char> Bytes(std::size_t size, std::uint32_t seed) {
    std::vector<unsigned char> bytes(size);
    // The seed is mixed once into the starting state, so neighbouring seeds diverge at once; all
    // arithmetic wraps modulo 2^32.
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top 8 bits of the next state. For example, Bytes(1, 0) starts at state
        // 1, steps to 1015568748 and yields 60.
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// One mount through the entry points linked into the test, and the
// operations the tests use, each awaited.
class Mount {
public:
    // params_ points into config_, so config_ must stay alive until the mount completes; it lives
    // as long as the Mount.
    Mount(Host& host, const std::string& config) : host_(host), config_(config) {
        params_.config_path = config_.c_str();
        // Host::Call waits for the completion, so status_ holds the mount's final result when the
        // constructor returns.
        status_ = host_.Call("mount", [this](zovfs_done_fn d, void* c) { zovfs_mount(&params_, &record_, d, c); });
    }
    ~Mount() {
        // Only a successful mount has a record to unmount; a failed one leaves status_ at the
        // library's error and skips the unmount.
        if (status_ == ZOVFS_STATUS_OK) {
            EXPECT_EQ(host_.Call("unmount", [this](zovfs_done_fn d, void* c) { zovfs_umount(&record_, d, c); }),
                      ZOVFS_STATUS_OK);
        }
    }
    // Copying is deleted because the library holds pointers to params_ and record_ inside this
    // object.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    int status() const { return status_; }

    // Each wrapper passes its operands by reference into the start callback and returns once the
    // host reports the one completion.
    int Open(const std::string& path, std::uint32_t flags, std::uint64_t* fh) {
        return Run("open " + path, [&](zovfs_done_fn d, void* c) { Ops().open(M(), path.c_str(), flags, fh, d, c); });
    }
    int Close(std::uint64_t fh) {
        return Run("close", [&](zovfs_done_fn d, void* c) { Ops().close(M(), fh, d, c); });
    }
    int Read(std::uint64_t fh, void* buffer, std::uint64_t size, std::uint64_t offset, std::uint64_t* read) {
        return Run("read", [&](zovfs_done_fn d, void* c) { Ops().read(M(), fh, buffer, size, offset, read, d, c); });
    }
    // Unlike Read, the Begin calls return without waiting. The library is given the buffer and the
    // read, data and status pointers, so the caller keeps them alive until it awaits the
    // completion.
    ZovHost::Completion& BeginRead(std::uint64_t fh, void* buffer, std::uint64_t size, std::uint64_t offset,
                                   std::uint64_t* read) {
        return host_.Begin("read", [&](zovfs_done_fn d, void* c) {
            Ops().read(M(), fh, buffer, size, offset, read, d, c);
        });
    }
    ZovHost::Completion& BeginAppend(std::uint64_t fh, const void* data, std::uint64_t size,
                                     zovfs_append_status_t* status) {
        return host_.Begin("append", [&](zovfs_done_fn d, void* c) {
            Ops().append(M(), fh, data, size, 0, status, d, c);
        });
    }
    ZovHost::Completion& BeginSync(std::uint64_t fh) {
        return host_.Begin("sync", [&](zovfs_done_fn d, void* c) { Ops().sync(M(), fh, d, c); });
    }
    int Append(std::uint64_t fh, const void* data, std::uint64_t size, zovfs_append_status_t* status) {
        return Run("append", [&](zovfs_done_fn d, void* c) { Ops().append(M(), fh, data, size, 0, status, d, c); });
    }
    int Sync(std::uint64_t fh) {
        return Run("sync", [&](zovfs_done_fn d, void* c) { Ops().sync(M(), fh, d, c); });
    }
    int Stat(const std::string& path, zovfs_stat_t* st) {
        return Run("stat " + path, [&](zovfs_done_fn d, void* c) { Ops().stat(M(), path.c_str(), st, d, c); });
    }
    int Unlink(const std::string& path) {
        return Run("unlink " + path, [&](zovfs_done_fn d, void* c) { Ops().unlink(M(), path.c_str(), d, c); });
    }
    int MakeDir(const std::string& path) {
        return Run("mkdir " + path, [&](zovfs_done_fn d, void* c) { Ops().mkdir(M(), path.c_str(), d, c); });
    }
    int Rename(const std::string& from, const std::string& to) {
        return Run("rename " + from, [&](zovfs_done_fn d, void* c) {
            Ops().rename(M(), from.c_str(), to.c_str(), d, c);
        });
    }
    int FStat(std::uint64_t fh, zovfs_stat_t* st) {
        return Run("fstat", [&](zovfs_done_fn d, void* c) { Ops().fstat(M(), fh, st, d, c); });
    }
    int RemoveDir(const std::string& path) {
        return Run("rmdir " + path, [&](zovfs_done_fn d, void* c) { Ops().rmdir(M(), path.c_str(), d, c); });
    }

    // The entries of a directory, name -> ZOVFS_DIRENT_*, read to the end
    // record; the first failing status, or success.
    int List(const std::string& path, std::map<std::string, int>* entries) {
        // The map is emptied first, so it holds only this listing's entries even when an error
        // ends it early.
        entries->clear();
        std::uint64_t dh = 0;
        int status = Run("opendir " + path, [&](zovfs_done_fn d, void* c) {
            Ops().opendir(M(), path.c_str(), &dh, d, c);
        });
        if (status != ZOVFS_STATUS_OK) return status;
        // Each readdir fills at most this buffer. The loop asks again until a record with
        // name_size 0 marks the end, or a call fails.
        std::vector<unsigned char> buffer(ZOVFS_READDIR_MIN_BUFFER);
        for (bool ended = false; !ended && status == ZOVFS_STATUS_OK;) {
            zovfs_readdir_status_t listed{buffer.data(), buffer.size()};
            status = Run("readdir " + path, [&](zovfs_done_fn d, void* c) { Ops().readdir(M(), dh, &listed, d, c); });
            // A record is at least 10 bytes, and the name starts at byte 11. name_size counts a
            // terminator, so "ab" has name_size 3 and the next record starts at at + 14.
            for (std::uint64_t at = 0; status == ZOVFS_STATUS_OK && at + 10 <= listed.size;) {
                zovfs_dirent record;
                std::memcpy(&record, &buffer[at], sizeof record);
                if (record.name_size == 0) {
                    ended = true;
                    break;
                }
                (*entries)[std::string(reinterpret_cast<const char*>(&buffer[at + 11]), record.name_size - 1u)] =
                    record.type;
                at += 11 + static_cast<std::uint64_t>(record.name_size);
            }
        }
        // closedir runs whenever opendir succeeded. A failure earlier in the listing is returned
        // ahead of closedir's status.
        const int closed = Run("closedir " + path, [&](zovfs_done_fn d, void* c) { Ops().closedir(M(), dh, d, c); });
        return status != ZOVFS_STATUS_OK ? status : closed;
    }

    // Appends the bytes in pieces of piece bytes; the first failing status.
    int AppendAll(std::uint64_t fh, const std::vector<unsigned char>& data, std::size_t piece) {
        // Data of 10 bytes with piece 4 goes out as 4, 4 and 2 bytes; empty data makes no call and
        // returns success.
        for (std::size_t done = 0; done < data.size();) {
            const std::size_t size = std::min(piece, data.size() - done);
            zovfs_append_status_t status{};
            const int result = Append(fh, data.data() + done, size, &status);
            if (result != ZOVFS_STATUS_OK) return result;
            // A short write is recorded as a test failure but does not stop the remaining pieces.
            EXPECT_EQ(status.written, size);
            done += size;
        }
        return ZOVFS_STATUS_OK;
    }

    // Reads the file from the start in pieces until the end or a failure;
    // every read that reports success must give exactly the expected bytes
    // at its offset. The first failing status, or success.
    int ReadChecked(std::uint64_t fh, const std::vector<unsigned char>& expected, std::uint64_t piece = 70001) {
        std::vector<unsigned char> buffer(piece);
        std::uint64_t offset = 0;
        for (;;) {
            // All ones, so a read that reports success without setting the count fails the count >
            // buffer.size() check.
            std::uint64_t count = ~std::uint64_t{0};
            const int status = Read(fh, buffer.data(), buffer.size(), offset, &count);
            if (status != ZOVFS_STATUS_OK) return status;
            // left is the expected bytes past offset, clamped to 0 once offset reaches the end.
            const std::uint64_t left = expected.size() - std::min<std::uint64_t>(offset, expected.size());
            // A successful read may return fewer bytes than asked, but never more than the buffer,
            // never past the expected end, and never 0 while bytes remain.
            if (count > buffer.size() || count > left || (count == 0 && left != 0)) {
                ADD_FAILURE() << "a read at " << offset << " reported success with " << count << " bytes, " << left
                              << " left in the file";
                // The status returned here is still success; the mismatch shows only as the
                // recorded test failure.
                return status;
            }
            // With 100000 expected bytes and piece 70001, reads at 0 and 70001 give 70001 and
            // 29999 bytes, and the read at 100000 gives 0, which ends the loop.
            if (count == 0) return status;
            if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count),
                            expected.begin() + static_cast<std::ptrdiff_t>(offset))) {
                ADD_FAILURE() << "a read at " << offset << " reported success with wrong bytes";
                return status;
            }
            offset += count;
        }
    }

    // Opens the file, reads it as ReadChecked does, closes it.
    int ReadFileChecked(const std::string& path, const std::vector<unsigned char>& expected,
                        std::uint64_t piece = 70001) {
        std::uint64_t fh = 0;
        const int opened = Open(path, ZOVFS_ACCESS_READ_ONLY, &fh);
        if (opened != ZOVFS_STATUS_OK) return opened;
        const int status = ReadChecked(fh, expected, piece);
        // The close is checked even when the read failed, and the read's status is what the caller
        // gets.
        EXPECT_EQ(Close(fh), ZOVFS_STATUS_OK);
        return status;
    }

    // The names in a directory as listed, through opendir, readdir up to the
    // end record, and closedir; the first failing status.
    int ListNames(const std::string& path, std::vector<std::string>* names) {
        names->clear();
        std::uint64_t dh = 0;
        const int opened =
            Run("opendir " + path, [&](zovfs_done_fn d, void* c) { Ops().opendir(M(), path.c_str(), &dh, d, c); });
        if (opened != ZOVFS_STATUS_OK) return opened;
        std::vector<unsigned char> buffer(ZOVFS_READDIR_MIN_BUFFER);
        int status = ZOVFS_STATUS_OK;
        // Unlike List, this reads name_size straight from bytes 8 and 9 of each record rather than
        // copying a whole zovfs_dirent.
        for (bool ended = false; !ended;) {
            zovfs_readdir_status_t listed{buffer.data(), buffer.size()};
            status = Run("readdir " + path, [&](zovfs_done_fn d, void* c) { Ops().readdir(M(), dh, &listed, d, c); });
            if (status != ZOVFS_STATUS_OK) break;
            // An empty answer with no end record would otherwise make the loop ask again for ever,
            // so it ends the listing as a test failure.
            if (listed.size == 0) {
                ADD_FAILURE() << "readdir of " << path << " gave nothing and no end record";
                break;
            }
            for (std::uint64_t at = 0; at + 10 <= listed.size;) {
                std::uint16_t name_size = 0;
                std::memcpy(&name_size, &buffer[at + 8], sizeof name_size);
                if (name_size == 0) {
                    ended = true;
                    break;
                }
                names->emplace_back(reinterpret_cast<const char*>(&buffer[at + 11]), name_size - 1u);
                at += 11 + name_size;
            }
        }
        const int closed = Run("closedir " + path, [&](zovfs_done_fn d, void* c) { Ops().closedir(M(), dh, d, c); });
        return status != ZOVFS_STATUS_OK ? status : closed;
    }

    // For calls the helpers above do not cover (through the host).
    const zovfs_ops_t& Ops() const { return *record_.ops; }
    void* M() const { return record_.handle; }

private:
    // The label is what the host reports about this call, for example "open d/x".
    int Run(const std::string& what, const Host::Start& start) { return host_.Call(what, start); }

    Host& host_;
    std::string config_;
    zovfs_params_t params_{};
    zovfs_mount_t record_{};
    // Overwritten in the constructor, so -1 is never seen from outside.
    int status_ = -1;
};

}  // namespace ZovMountTesting

#endif
