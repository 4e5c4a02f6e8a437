/*
 * Carries out each parsed command as a sequence of library calls over one mounted store. Each call
 * is started through Host::Run or RunQuiet, which blocks until that call's completion arrives and
 * prints its status. RunCommand dispatches on the command kind. Listing and stat share
 * ReadDirectory, which walks the packed records readdir fills. Put and get move data in blocks of
 * the command's block size and time the transfer. Every helper that opens a remote file or
 * directory closes it again on each path out, and reports failure through its bool result rather
 * than stopping.
 */
#include "tools/zovfs_host/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace ZovHost {

namespace {

using Clock = std::chrono::steady_clock;

// Big enough for many entries per call, above the library's minimum.
constexpr std::size_t kListingBuffer = 4 * ZOVFS_READDIR_MIN_BUFFER;

// One record decoded from a readdir buffer: the name cut at its first zero byte, and the raw type
// byte, which is compared against ZOVFS_DIRENT_FILE and ZOVFS_DIRENT_DIRECTORY.
struct Entry {
    std::string name;
    std::uint8_t type;
};

// Adds a slash only when the directory lacks one, so "d" and "d/" both give "d/x"; an empty
// directory leaves the bare name.
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Milliseconds since 1970 as an ISO 8601 UTC time; "-" for none.
std::string FormatTime(std::uint64_t ms) {
    // Zero means no time recorded. Otherwise the whole seconds go to gmtime_r and the millisecond
    // remainder is appended after strftime's text: 1500 gives 1970-01-01T00:00:01.500Z. If
    // gmtime_r cannot convert, the raw number is shown instead.
    if (ms == 0) return "-";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) return std::to_string(ms);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03uZ", static_cast<unsigned>(ms % 1000));
    return text;
}

// Directories have no size: the library gives all bits set.
std::string FormatSize(std::uint64_t size) { return size == ~std::uint64_t{0} ? "-" : std::to_string(size); }

const char* TypeName(std::uint8_t type) {
    switch (type) {
        case ZOVFS_DIRENT_FILE: return "file";
        case ZOVFS_DIRENT_DIRECTORY: return "dir";
        default: return "other";
    }
}

void PrintRate(Host& host, const char* what, std::uint64_t bytes, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A zero elapsed time would divide by zero, so the rate is then shown as 0.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0.0;
    std::fprintf(host.out(), "%s: %llu bytes in %.3f s (%.1f MiB/s)\n", what,
                 static_cast<unsigned long long>(bytes), seconds, rate);
}

// Reads a whole directory: opendir, readdir until the end record, closedir.
// quiet prints the status lines of failures only.
bool ReadDirectory(Host& host, const std::string& path, std::vector<Entry>& entries, bool quiet) {
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    // The opendir and closedir status lines follow quiet, while each readdir always runs quietly
    // because one listing may need many of them.
    auto run = [&](const std::string& what, const Host::Start& start) {
        return quiet ? host.RunQuiet(what, start) : host.Run(what, start);
    };
    std::uint64_t dh = 0;
    if (run("opendir " + path, [&](zovfs_done_fn d, void* c) { ops->opendir(m, path.c_str(), &dh, d, c); }) != 0) {
        return false;
    }
    std::vector<unsigned char> buffer(kListingBuffer);
    bool ended = false;
    bool ok = true;
    while (ok && !ended) {
        // Each readdir gets the whole buffer again, and status.size comes back as the number of
        // bytes filled.
        zovfs_readdir_status_t status{buffer.data(), buffer.size()};
        if (host.RunQuiet("readdir " + path,
                          [&](zovfs_done_fn d, void* c) { ops->readdir(m, dh, &status, d, c); }) != 0) {
            ok = false;
            break;
        }
        // Clamped to the buffer, so a size reported larger than the buffer cannot make the parser
        // read past it.
        const std::size_t filled = status.size <= buffer.size() ? status.size : buffer.size();
        std::size_t at = 0;
        // Each record holds its name size as a 16-bit value at offset 8, its type byte at offset
        // 10 and its name from offset 11, so a record takes 11 bytes plus the name size. Ten bytes
        // are enough to read the size, and a size of zero is the end record, which ends the whole
        // listing.
        while (at + 10 <= filled) {
            std::uint16_t name_size;
            std::memcpy(&name_size, buffer.data() + at + 8, sizeof name_size);
            if (name_size == 0) {
                ended = true;
                break;
            }
            // A record whose name runs past the filled bytes fails the listing instead of being
            // read beyond them.
            if (at + 11 + name_size > filled) {
                std::fprintf(stderr, "readdir %s: an entry runs past the bytes filled\n", path.c_str());
                ok = false;
                break;
            }
            const char* name = reinterpret_cast<const char*>(buffer.data() + at + 11);
            // strnlen stops at a zero byte inside the name size, so a name padded with zeros loses
            // them.
            entries.push_back({std::string(name, strnlen(name, name_size)), buffer[at + 10]});
            at += 11 + name_size;
        }
        // A readdir that filled nothing and gave no end record would be repeated forever, so it
        // counts as a failure.
        if (ok && !ended && filled == 0) {
            std::fprintf(stderr, "readdir %s: nothing filled and no end record\n", path.c_str());
            ok = false;
        }
    }
    // closedir runs even after a failed readdir so the handle is not left open at unmount; its own
    // failure also makes the result false.
    if (run("closedir " + path, [&](zovfs_done_fn d, void* c) { ops->closedir(m, dh, d, c); }) != 0) ok = false;
    return ok;
}

bool List(Host& host, const Command& command) {
    const std::string& path = command.operands[0];
    std::vector<Entry> entries;
    // The whole listing is read and the directory closed before any stat, so no directory handle
    // is held while the entries are examined.
    if (!ReadDirectory(host, path, entries, false)) return false;
    bool ok = true;
    for (const Entry& entry : entries) {
        const std::string shown = entry.name + (entry.type == ZOVFS_DIRENT_DIRECTORY ? "/" : "");
        if (!command.long_listing) {
            std::fprintf(host.out(), "%s\n", shown.c_str());
            continue;
        }
        const std::string full = JoinPath(path, entry.name);
        zovfs_stat_t st{};
        // A failed stat of one entry makes the result false, but the rest of the listing is still
        // printed.
        if (host.RunQuiet("stat " + full, [&](zovfs_done_fn d, void* c) {
                host.ops()->stat(host.handle(), full.c_str(), &st, d, c);
            }) != 0) {
            ok = false;
            continue;
        }
        std::fprintf(host.out(), "%s %s %s %s\n", TypeName(entry.type), FormatSize(st.size).c_str(),
                     FormatTime(st.mtime).c_str(), shown.c_str());
    }
    return ok;
}

// The kind of a path, from its parent's listing (the stat record has none).
const char* KindOf(Host& host, std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    // An empty path, or one of slashes only, is taken as the root directory. For "a/b/" the
    // trailing slash is dropped, the parent becomes "a/" and the name "b"; a name without any
    // slash is looked up in the listing of the empty path.
    if (path.empty()) return "directory";
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<Entry> entries;
    // The listing runs quietly, so only failed directory calls print; any failure, or a name not
    // found, gives "unknown".
    if (!ReadDirectory(host, parent, entries, true)) return "unknown";
    for (const Entry& entry : entries) {
        if (entry.name == name) return entry.type == ZOVFS_DIRENT_DIRECTORY ? "directory"
                                       : entry.type == ZOVFS_DIRENT_FILE  ? "file"
                                                                          : "other";
    }
    return "unknown";
}

bool Stat(Host& host, const Command& command) {
    const std::string& path = command.operands[0];
    zovfs_stat_t st{};
    if (host.Run("stat " + path, [&](zovfs_done_fn d, void* c) {
            host.ops()->stat(host.handle(), path.c_str(), &st, d, c);
        }) != 0) {
        return false;
    }
    // KindOf runs only after the stat succeeded, and issues its own opendir, readdir and closedir
    // on the parent.
    std::fprintf(host.out(), "%s: %s, size %s, allocated %s, inode %llu\n", path.c_str(), KindOf(host, path),
                 FormatSize(st.size).c_str(), FormatSize(st.alloc_size).c_str(),
                 static_cast<unsigned long long>(st.ino));
    std::fprintf(host.out(), "  mtime %s  atime %s  ctime %s\n", FormatTime(st.mtime).c_str(),
                 FormatTime(st.atime).c_str(), FormatTime(st.ctime).c_str());
    return true;
}

bool CloseFile(Host& host, const std::string& path, std::uint64_t fh) {
    return host.Run("close " + path, [&](zovfs_done_fn d, void* c) { host.ops()->close(host.handle(), fh, d, c); }) ==
           0;
}

bool Put(Host& host, const Command& command) {
    const std::string& local = command.operands[0];
    const std::string& remote = command.operands[1];
    // The local file first: a missing one must not truncate the remote file.
    std::FILE* input = std::fopen(local.c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "put: cannot open %s: %s\n", local.c_str(), std::strerror(errno));
        return false;
    }
    struct stat local_stat {};
    // fstat serves only to reject a directory before the remote file is created and truncated.
    if (fstat(fileno(input), &local_stat) != 0 || S_ISDIR(local_stat.st_mode)) {
        std::fprintf(stderr, "put: %s is a directory\n", local.c_str());
        std::fclose(input);
        return false;
    }
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    const Clock::time_point start = Clock::now();
    std::uint64_t fh = 0;
    // Create and truncate make the remote file hold exactly the local bytes, replacing any earlier
    // content.
    const std::uint32_t flags = ZOVFS_ACCESS_WRITE_ONLY | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE;
    if (host.Run("open " + remote, [&](zovfs_done_fn d, void* c) { ops->open(m, remote.c_str(), flags, &fh, d, c); }) !=
        0) {
        std::fclose(input);
        return false;
    }
    std::vector<char> block(command.block_size);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        // fread returns less than a full block only at end of file or on an error. The partial
        // block is appended first, and ferror then tells the two apart; an empty local file takes
        // one pass with count 0 and appends nothing.
        const std::size_t count = std::fread(block.data(), 1, block.size(), input);
        if (count > 0) {
            zovfs_append_status_t appended{};
            if (host.RunQuiet("append " + remote, [&](zovfs_done_fn d, void* c) {
                    ops->append(m, fh, block.data(), count, 0, &appended, d, c);
                }) != 0) {
                ok = false;
                break;
            }
            // A short append is treated as a failure, and the rest of the block is not retried.
            if (appended.written != count) {
                std::fprintf(stderr, "append %s: %llu of %zu bytes written\n", remote.c_str(),
                             static_cast<unsigned long long>(appended.written), count);
                ok = false;
                break;
            }
            total += count;
        }
        if (count < block.size()) {
            if (std::ferror(input)) {
                std::fprintf(stderr, "put: cannot read %s: %s\n", local.c_str(), std::strerror(errno));
                ok = false;
            }
            break;
        }
    }
    std::fclose(input);
    // sync runs only when every append succeeded, but close runs on every path so the handle is
    // released before unmount.
    if (ok && host.Run("sync " + remote, [&](zovfs_done_fn d, void* c) { ops->sync(m, fh, d, c); }) != 0) ok = false;
    if (!CloseFile(host, remote, fh)) ok = false;
    // Timing starts before the remote open, so the rate includes open, sync and close.
    if (ok) PrintRate(host, "put", total, start);
    return ok;
}

bool Get(Host& host, const Command& command) {
    const std::string& remote = command.operands[0];
    const std::string& local = command.operands[1];
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    const Clock::time_point start = Clock::now();
    std::uint64_t fh = 0;
    if (host.Run("open " + remote, [&](zovfs_done_fn d, void* c) {
            ops->open(m, remote.c_str(), ZOVFS_ACCESS_READ_ONLY, &fh, d, c);
        }) != 0) {
        return false;
    }
    // The local file only once the remote one opened: a missing remote file
    // leaves no empty local one behind.
    const bool to_stdout = local == "-";
    // "-" writes the data to stdout, which main then keeps free of the host's own lines.
    std::FILE* output = to_stdout ? stdout : std::fopen(local.c_str(), "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "get: cannot create %s: %s\n", local.c_str(), std::strerror(errno));
        CloseFile(host, remote, fh);
        return false;
    }
    std::vector<char> block(command.block_size);
    std::uint64_t offset = 0;
    bool ok = true;
    // offset is both the read position and, at the end, the byte total; a read that gives zero
    // bytes ends the transfer.
    for (;;) {
        std::uint64_t count = 0;
        if (host.RunQuiet("read " + remote, [&](zovfs_done_fn d, void* c) {
                ops->read(m, fh, block.data(), block.size(), offset, &count, d, c);
            }) != 0) {
            ok = false;
            break;
        }
        if (count == 0) break;
        // A count above the block would make fwrite read past the buffer, so it is rejected.
        if (count > block.size()) {
            std::fprintf(stderr, "read %s: %llu bytes reported for a block of %zu\n", remote.c_str(),
                         static_cast<unsigned long long>(count), block.size());
            ok = false;
            break;
        }
        if (std::fwrite(block.data(), 1, count, output) != count) {
            std::fprintf(stderr, "get: cannot write %s: %s\n", local.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        offset += count;
    }
    // stdout is only flushed and never closed, so later lines to it still work; a failed flush,
    // such as after the reader went away, fails the get.
    if (to_stdout) {
        if (std::fflush(stdout) != 0) ok = false;
    } else if (std::fclose(output) != 0) {
        std::fprintf(stderr, "get: cannot write %s: %s\n", local.c_str(), std::strerror(errno));
        ok = false;
    }
    // The remote file is closed after the local one, whatever happened before.
    if (!CloseFile(host, remote, fh)) ok = false;
    if (ok) PrintRate(host, "get", offset, start);
    return ok;
}

// The operations that take one path: unlink, mkdir, rmdir.
bool PathCall(Host& host, const char* name, const std::string& path, zovfs_unlink_fn zovfs_ops_t::*entry) {
    // The unlink, mkdir and rmdir entries share the zovfs_unlink_fn type, so one pointer-to-member
    // selects which table entry is called.
    return host.Run(std::string(name) + " " + path, [&](zovfs_done_fn d, void* c) {
        (host.ops()->*entry)(host.handle(), path.c_str(), d, c);
    }) == 0;
}

}  // namespace

bool RunCommand(Host& host, const Command& command) {
    const zovfs_ops_t* ops = host.ops();
    void* m = host.handle();
    switch (command.kind) {
        // Nothing is called here: main mounts before any command runs, so this command amounts to
        // the mount alone.
        case CommandKind::Mount: return true;
        case CommandKind::List: return List(host, command);
        case CommandKind::Stat: return Stat(host, command);
        case CommandKind::Put: return Put(host, command);
        case CommandKind::Get: return Get(host, command);
        case CommandKind::Move: {
            const std::string& from = command.operands[0];
            const std::string& to = command.operands[1];
            return host.Run("mv " + from + " " + to, [&](zovfs_done_fn d, void* c) {
                ops->rename(m, from.c_str(), to.c_str(), d, c);
            }) == 0;
        }
        case CommandKind::Remove: return PathCall(host, "rm", command.operands[0], &zovfs_ops_t::unlink);
        case CommandKind::MakeDir: return PathCall(host, "mkdir", command.operands[0], &zovfs_ops_t::mkdir);
        case CommandKind::RemoveDir: return PathCall(host, "rmdir", command.operands[0], &zovfs_ops_t::rmdir);
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

}  // namespace ZovHost
