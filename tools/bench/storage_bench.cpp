// The storage file's write and read road against the test bed's object
// store, one step per process, so that the peak resident memory a step
// reports is its own. scripts/bench drives it and prints the table.
//
//   storage_bench mkdir  /CONTAINER
//   storage_bench write  /CONTAINER/NAME SOURCE --parallel-writes N [--piece BYTES]
//   storage_bench read   /CONTAINER/NAME SOURCE|--expect BYTES:HASH --parallel-reads N [--piece BYTES]
//   storage_bench remove /CONTAINER/NAME
//   storage_bench rmdir  /CONTAINER
//   storage_bench hash   SOURCE
//
// write: opens the stored file with truncate, appends the bytes of SOURCE
// (a local file) in pieces (1 MiB unless given), flushes, closes; the chunk
// size is the default one (FileChunkSize 0) unless --file-chunk-size says. read: opens it again, advises a sequential read
// of the whole file and reads it in pieces; the size and the hash of the
// bytes read must equal those of SOURCE (or the size and hash that "hash"
// printed for it, given with --expect), or the program fails (status 1).
// --malloc-info FILE writes glibc's malloc_info of the process to FILE at
// the end of the step, before the file is closed (where the memory went).
//
// hash prints BYTES:HASH of SOURCE, as read takes it with --expect.
//
// Each step prints one line of NAME=VALUE fields on stdout: bytes, seconds
// (from the open to the end of the flush, or of the last read), the process's
// CPU seconds, its resident memory before the open (base_kib) and its peak
// from the open on (peak_kib, VmHWM reset just before the open; whole process
// in both); what malloc gained from the open to the end of the step, before
// the close: in blocks of their own (mmapped_kib: the chunk buffers) and in
// its arenas (arenas_kib, of which arenas_free_kib free but kept); and for
// writes the per-chunk start lines of the library (its "%llx %llx" lines on
// the standard error stream, timed here) as chunks=COUNT and the median and
// largest gap between two chunk starts.
// Everything else the library writes to the standard error stream is
// dropped; this program's own messages go to the original one.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/file.h"
#include "tools/bench/bench_context.h"
#include "tools/bench/stream_hash.h"

namespace {

using Clock = std::chrono::steady_clock;

FILE* g_messages = stderr;  // the original standard error stream

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::u16string Widen(const std::string& text) {
    std::u16string wide;
    for (unsigned char c : text) {
        if (c > 0x7f) throw std::runtime_error("paths are ASCII here: " + text);
        wide.push_back(static_cast<char16_t>(c));
    }
    return wide;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
std::uint64_t StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

// Makes VmHWM start again from the current resident size; false when the
// kernel does not let it (then the peak is the whole process's).
bool ResetPeak() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = write(fd, "5", 1) == 1;
    close(fd);
    return done;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The library's standard error stream, read through a pipe by a thread of
// its own, which notes when each per-chunk line comes.
class StderrCapture {
public:
    StderrCapture() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        std::fflush(stderr);
        if (dup2(ends[1], STDERR_FILENO) < 0) throw std::runtime_error("dup2 failed");
        close(ends[1]);
        read_end_ = ends[0];
        reader_ = std::thread([this] { Run(); });
    }

    ~StderrCapture() { Stop(); }

    // Points the standard error stream at /dev/null and waits for the
    // reader to see the end of the pipe.
    void Stop() {
        if (!reader_.joinable()) return;
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
        reader_.join();
        close(read_end_);
    }

    // When the chunk lines came, as read so far.
    std::vector<Clock::time_point> ChunkStarts() {
        std::lock_guard<std::mutex> hold(mutex_);
        return starts_;
    }

private:
    void Run() {
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(read_end_, buffer, sizeof(buffer));
            if (n <= 0) return;
            const Clock::time_point now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                if (IsChunkLine(line)) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    starts_.push_back(now);
                }
                line.clear();
            }
        }
    }

    // "%llx %llx": two hexadecimal numbers and nothing else.
    static bool IsChunkLine(const std::string& line) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space == 0 || space + 1 == line.size()) return false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i != space && std::isxdigit(static_cast<unsigned char>(line[i])) == 0) return false;
        }
        return true;
    }

    int read_end_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
};

struct Options {
    std::string command;
    std::string path;
    std::string source;
    std::uint32_t parallel_writes = 1;
    std::uint32_t parallel_reads = 4;
    std::uint32_t file_chunk_size = 0;
    std::size_t piece = 1 << 20;
    std::string expect;  // BYTES:HASH instead of a source to read back
    std::string malloc_info;
};

[[noreturn]] void Usage() {
    std::fprintf(g_messages,
                 "usage: storage_bench mkdir|rmdir /CONTAINER\n"
                 "       storage_bench remove /CONTAINER/NAME\n"
                 "       storage_bench write /CONTAINER/NAME SOURCE --parallel-writes N [--piece BYTES]\n"
                 "       storage_bench read /CONTAINER/NAME SOURCE|--expect BYTES:HASH --parallel-reads N\n"
                 "                     [--piece BYTES]\n"
                 "       (write and read also take --malloc-info FILE and --file-chunk-size BYTES)\n"
                 "       storage_bench hash SOURCE\n");
    std::exit(2);
}

std::uint64_t Number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') Usage();
    return value;
}

Options Parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--parallel-writes" && i + 1 < argc) {
            options.parallel_writes = static_cast<std::uint32_t>(Number(argv[++i]));
        } else if (arg == "--parallel-reads" && i + 1 < argc) {
            options.parallel_reads = static_cast<std::uint32_t>(Number(argv[++i]));
        } else if (arg == "--file-chunk-size" && i + 1 < argc) {
            options.file_chunk_size = static_cast<std::uint32_t>(Number(argv[++i]));
        } else if (arg == "--piece" && i + 1 < argc) {
            options.piece = static_cast<std::size_t>(Number(argv[++i]));
        } else if (arg == "--expect" && i + 1 < argc) {
            options.expect = argv[++i];
        } else if (arg == "--malloc-info" && i + 1 < argc) {
            options.malloc_info = argv[++i];
        } else if (arg.compare(0, 2, "--") == 0) {
            Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || options.piece == 0) Usage();
    options.command = positional[0];
    const bool two = options.command == "write" || options.command == "read";
    if (options.command == "hash") {
        if (positional.size() != 2) Usage();
        options.source = positional[1];
        return options;
    }
    const bool expected = options.command == "read" && !options.expect.empty();
    if (positional.size() != (two && !expected ? 3u : 2u)) Usage();
    options.path = positional[1];
    if (two && !expected) options.source = positional[2];
    return options;
}

// The local file, read in pieces.
class Source {
public:
    explicit Source(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    ~Source() { close(fd_); }

    // Fills up to length bytes; fewer only at the end of the file.
    std::size_t Read(std::uint8_t* buffer, std::size_t length) {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = read(fd_, buffer + got, length - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("read of the source failed: ") + std::strerror(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int fd_;
};

Bench::StreamHash HashOf(const std::string& path, std::size_t piece) {
    Source source(path);
    std::vector<std::uint8_t> buffer(piece);
    Bench::StreamHash hash;
    for (;;) {
        const std::size_t n = source.Read(buffer.data(), buffer.size());
        if (n == 0) return hash;
        hash.Update(buffer.data(), n);
    }
}

Network::Storage::ClientSettings Settings(const Options& options) {
    Network::Storage::ClientSettings settings;
    settings.file_chunk_size = options.file_chunk_size;  // 0: the default, 4 MiB
    settings.max_parallel_writes = options.parallel_writes;
    settings.max_parallel_reads = options.parallel_reads;
    return settings;
}

// "container" of "/container/name".
std::string ContainerOf(const std::string& path) {
    const std::size_t slash = path.find('/', 1);
    return path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
}

// What malloc holds: in blocks of their own (mmapped: the large buffers),
// and in its arenas (one per thread that allocated, up to glibc's limit),
// used and free.
struct Heap {
    std::uint64_t mmapped = 0;
    std::uint64_t arenas = 0;
    std::uint64_t arenas_free = 0;
};

Heap HeapNow() {
    const struct mallinfo2 info = mallinfo2();
    Heap heap;
    heap.mmapped = info.hblkhd;
    heap.arenas = info.arena;
    heap.arenas_free = info.fordblks;
    return heap;
}

std::int64_t KibDelta(std::uint64_t after, std::uint64_t before) {
    return (static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before)) / 1024;
}

// The memory of a step: the resident size before the open (base), the
// peak from there on, and how malloc's holdings changed meanwhile; taken
// at the start and before the close.
class Memory {
public:
    void Start() {
        heap_before_ = HeapNow();
        base_kib_ = StatusKib("VmRSS");
        peak_reset_ = ResetPeak();
    }

    void End() {
        peak_kib_ = StatusKib("VmHWM");
        heap_after_ = HeapNow();
    }

    void Print() const {
        std::printf(" base_kib=%" PRIu64 " peak_kib=%" PRIu64 " peak_is_process=%d mmapped_kib=%" PRId64
                    " arenas_kib=%" PRId64 " arenas_free_kib=%" PRId64,
                    base_kib_, peak_kib_, peak_reset_ ? 0 : 1, KibDelta(heap_after_.mmapped, heap_before_.mmapped),
                    KibDelta(heap_after_.arenas, heap_before_.arenas),
                    KibDelta(heap_after_.arenas_free, heap_before_.arenas_free));
    }

private:
    Heap heap_before_;
    Heap heap_after_;
    std::uint64_t base_kib_ = 0;
    std::uint64_t peak_kib_ = 0;
    bool peak_reset_ = false;
};

void WriteMallocInfo(const Options& options) {
    if (options.malloc_info.empty()) return;
    FILE* out = std::fopen(options.malloc_info.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + options.malloc_info);
    malloc_info(0, out);
    std::fclose(out);
}

int Write(const Options& options) {
    StderrCapture capture;
    Bench::Connection connection = Bench::Connect(Settings(options));
    std::vector<std::uint8_t> piece(options.piece, 1);  // touched: part of the base
    Source source(options.source);
    // A token and a warm connection before the base is taken.
    if (!connection.environment->DoesContainerExist(ContainerOf(options.path))) {
        throw std::runtime_error("no container for " + options.path + " (mkdir first)");
    }
    Memory memory;
    memory.Start();
    const double cpu_before = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Network::Storage::File> file = connection.environment->OpenFile(Widen(options.path), true);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = source.Read(piece.data(), piece.size());
        if (n == 0) break;
        file->Append(piece.data(), n);
        total += n;
    }
    const Clock::time_point flush = Clock::now();
    file->Flush();
    const Clock::time_point end = Clock::now();
    const double cpu = CpuSeconds() - cpu_before;
    std::uint64_t size = 0;
    file->GetSize(size);
    WriteMallocInfo(options);
    memory.End();
    file.reset();  // the delegate ends what the file still runs
    capture.Stop();
    if (size != total) {
        std::fprintf(g_messages, "storage_bench: %s: %" PRIu64 " bytes appended, size %" PRIu64 " after the flush\n",
                     options.path.c_str(), total, size);
        return 1;
    }
    std::vector<Clock::time_point> starts = capture.ChunkStarts();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(Seconds(starts[i - 1], starts[i]) * 1000);
    std::sort(gaps.begin(), gaps.end());
    std::printf("step=write parallel_writes=%u bytes=%" PRIu64 " seconds=%.3f flush_seconds=%.3f cpu_seconds=%.3f",
                options.parallel_writes, total, Seconds(start, end), Seconds(flush, end), cpu);
    memory.Print();
    std::printf(" chunks=%zu gap_median_ms=%.1f gap_max_ms=%.1f\n", starts.size(),
                gaps.empty() ? 0.0 : gaps[gaps.size() / 2], gaps.empty() ? 0.0 : gaps.back());
    return 0;
}

int Read(const Options& options) {
    StderrCapture capture;
    std::uint64_t expected_bytes = 0;
    std::uint64_t expected_hash = 0;
    if (options.expect.empty()) {
        const Bench::StreamHash expected = HashOf(options.source, options.piece);
        expected_bytes = expected.Total();
        expected_hash = expected.Final();
    } else if (std::sscanf(options.expect.c_str(), "%" SCNu64 ":%" SCNx64, &expected_bytes, &expected_hash) != 2) {
        Usage();
    }
    Bench::Connection connection = Bench::Connect(Settings(options));
    std::vector<std::uint8_t> piece(options.piece, 1);
    if (!connection.environment->DoesContainerExist(ContainerOf(options.path))) {
        throw std::runtime_error("no container for " + options.path);
    }
    Memory memory;
    memory.Start();
    const double cpu_before = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Network::Storage::File> file = connection.environment->OpenFile(Widen(options.path), false);
    std::uint64_t size = 0;
    file->GetSize(size);
    file->AdviseSequentialRead(0, size);
    Bench::StreamHash hash;
    double hash_seconds = 0;
    std::uint64_t offset = 0;
    while (offset < size) {
        std::uint64_t read = 0;
        file->Read(offset, piece.data(), std::min<std::uint64_t>(piece.size(), size - offset), read, false);
        if (read == 0) break;
        const Clock::time_point before = Clock::now();
        hash.Update(piece.data(), static_cast<std::size_t>(read));
        hash_seconds += Seconds(before, Clock::now());
        offset += read;
    }
    const Clock::time_point end = Clock::now();
    const double cpu = CpuSeconds() - cpu_before;
    WriteMallocInfo(options);
    memory.End();
    file.reset();
    capture.Stop();
    std::printf("step=read parallel_reads=%u bytes=%" PRIu64 " seconds=%.3f hash_seconds=%.3f cpu_seconds=%.3f",
                options.parallel_reads, offset, Seconds(start, end), hash_seconds, cpu);
    memory.Print();
    const bool same = offset == expected_bytes && hash.Final() == expected_hash;
    std::printf(" hash=%016" PRIx64 " expected=%016" PRIx64 " same=%d\n", hash.Final(), expected_hash, same ? 1 : 0);
    if (!same) {
        std::fprintf(g_messages,
                     "storage_bench: %s read back %" PRIu64 " bytes with hash %016" PRIx64
                     "; written: %" PRIu64 " bytes with hash %016" PRIx64 "\n",
                     options.path.c_str(), offset, hash.Final(), expected_bytes, expected_hash);
        return 1;
    }
    return 0;
}

int Manage(const Options& options) {
    StderrCapture capture;
    Bench::Connection connection = Bench::Connect(Settings(options));
    const std::u16string path = Widen(options.path);
    if (options.command == "mkdir") {
        connection.environment->MakeDirectory(path);
    } else if (options.command == "rmdir") {
        connection.environment->RemoveDirectory(path);
    } else if (options.command == "remove") {
        connection.environment->RemoveFile(path);
    } else {
        Usage();
    }
    return 0;
}

int Run(const Options& options) {
    if (options.command == "hash") {
        const Bench::StreamHash hash = HashOf(options.source, options.piece);
        std::printf("%" PRIu64 ":%016" PRIx64 "\n", hash.Total(), hash.Final());
        return 0;
    }
    if (options.command == "write") return Write(options);
    if (options.command == "read") return Read(options);
    return Manage(options);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    // This program's messages keep the original stream; the library's lines
    // go through the capture.
    const int messages = dup(STDERR_FILENO);
    if (messages >= 0) {
        if (FILE* stream = fdopen(messages, "w")) g_messages = stream;
    }
    int status = 1;
    try {
        status = Run(options);
    } catch (const Common::Error& error) {
        std::fprintf(g_messages, "storage_bench %s %s: %s\n", options.command.c_str(), options.path.c_str(),
                     Common::ErrorToString(error).c_str());
    } catch (const std::exception& error) {
        std::fprintf(g_messages, "storage_bench %s %s: %s\n", options.command.c_str(), options.path.c_str(),
                     error.what());
    }
    std::fflush(stdout);
    std::fflush(g_messages);
    return status;
}
