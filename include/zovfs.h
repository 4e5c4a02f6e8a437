/*
 * zovfs.h: the interface between a host process and libzov_backend_swift.
 *
 * The host loads the library, calls zovfs_mount with the path of an XML
 * configuration file and receives a mount handle and a table of 23
 * operations. Every call returns at once; its result arrives later, exactly
 * once, through the zovfs_done_fn passed with the call, on one of the
 * library's own threads (never on the calling thread). The library keeps the
 * host's pointers (paths, records, buffers), not copies: they must stay valid
 * and unchanged until done has been called.
 *
 * All records are laid out byte for byte as pinned by the static assertions
 * at the end of this file; integers are little-endian, pointers 8 bytes.
 */
#ifndef ZOVFS_H
#define ZOVFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZOVFS_EXPORT __attribute__((visibility("default")))
#else
#define ZOVFS_EXPORT
#endif

/* Completion: called once per call with the ctx given to it and the status
 * (0 for success, otherwise one of the codes below or an error code of the
 * library's other facilities). */
typedef void (*zovfs_done_fn)(void *ctx, int status);

/* Status codes of the mount back end. Three file codes are reported in these
 * host forms: "not found" as ZOVFS_STATUS_NOT_FOUND, "already exists" as
 * ZOVFS_STATUS_EXISTS and "not supported" as ZOVFS_STATUS_NOT_SUPPORTED. */
enum {
    ZOVFS_STATUS_OK = 0,
    ZOVFS_STATUS_INVALID_HANDLE = 0x40025,   /* the handle names no open object */
    ZOVFS_STATUS_NOT_FOUND = 0x2850002,      /* no such file or directory */
    ZOVFS_STATUS_BUSY = 0x2850003,           /* another task still holds the object */
    ZOVFS_STATUS_HANDLES_OPEN = 0x2850004,   /* unmount while handles are open */
    ZOVFS_STATUS_QUEUE_FULL = 0x2850006,     /* the handle's task queue is full */
    ZOVFS_STATUS_NOT_READABLE = 0x2850007,   /* the file is not open for reading */
    ZOVFS_STATUS_PATH_IN_USE = 0x2850008,    /* the path has an open handle */
    ZOVFS_STATUS_BUFFER_TOO_SMALL = 0x2850009, /* listing buffer below the minimum */
    ZOVFS_STATUS_LISTING_ENDED = 0x285000a,  /* the listing already ended or failed */
    ZOVFS_STATUS_EXISTS = 0x2850011,         /* the file or directory already exists */
    ZOVFS_STATUS_NOT_SUPPORTED = 0x2850012   /* the operation is not supported */
};

/* Flags of zovfs_open. Bits 0-1 give the access; 0 is invalid. */
enum {
    ZOVFS_ACCESS_READ_ONLY = 1,
    ZOVFS_ACCESS_READ_WRITE = 2,
    ZOVFS_ACCESS_WRITE_ONLY = 3,
    ZOVFS_ACCESS_MASK = 3,
    ZOVFS_OPEN_CREATE = 0x10,      /* create the file when it does not exist */
    ZOVFS_OPEN_TRUNCATE = 0x20,    /* replace an existing file by an empty one */
    ZOVFS_OPEN_EXCLUSIVE = 0x40,   /* fail when the file exists; only with CREATE */
    ZOVFS_OPEN_APPEND = 0x80,      /* switch the file to append mode after opening */
    ZOVFS_OPEN_LOCK_RANGES = 0x100 /* byte-range locking: no whole-file lock at open */
};

/* Levels of zovfs_lock. */
enum {
    ZOVFS_LOCK_RELEASE = 0,
    ZOVFS_LOCK_SHARED = 1,
    ZOVFS_LOCK_EXCLUSIVE = 2
};

/* Entry types of zovfs_dirent. */
enum {
    ZOVFS_DIRENT_OTHER = 0,
    ZOVFS_DIRENT_FILE = 1,
    ZOVFS_DIRENT_DIRECTORY = 2
};

/* The smallest listing buffer zovfs_readdir accepts, and the fixed size of
 * every stat record's block size field. */
#define ZOVFS_READDIR_MIN_BUFFER 65552u
#define ZOVFS_STAT_BLKSIZE 4096u

/* Parameters of zovfs_mount. Only config_path is read; the host may keep
 * further fields behind it. */
typedef struct zovfs_params {
    const char *config_path; /* NUL-terminated path of the XML configuration */
} zovfs_params_t;

struct zovfs_ops;

/* Written by a successful mount only. */
typedef struct zovfs_mount {
    void *handle;                 /* the mount handle, first argument of every operation */
    const struct zovfs_ops *ops;  /* the operation table, shared by all mounts */
    uint64_t ops_size;            /* size of the table in bytes: 184 */
} zovfs_mount_t;

/* File attributes. All 192 bytes are zeroed before the first eight fields are
 * filled; times are milliseconds since 1970-01-01 UTC. */
typedef struct zovfs_stat {
    uint64_t rdev;       /* major << 32 | minor */
    uint64_t ino;
    uint64_t size;
    uint64_t blksize;    /* always ZOVFS_STAT_BLKSIZE */
    uint64_t alloc_size;
    uint64_t atime;
    uint64_t mtime;
    uint64_t ctime;
    uint8_t reserved[128];
} zovfs_stat_t;

/* Directory listing: in, the buffer and its capacity (at least
 * ZOVFS_READDIR_MIN_BUFFER); out, the number of bytes filled with packed
 * zovfs_dirent records. */
typedef struct zovfs_readdir_status {
    void *buffer;
    uint64_t size;
} zovfs_readdir_status_t;

/* One packed directory entry, 11 + name_size bytes, without alignment. The
 * end of the directory is a 10-byte record whose name_size is 0 (its ino is
 * not written). */
#if defined(__GNUC__)
#define ZOVFS_PACKED __attribute__((packed))
#else
#error "zovfs.h needs a compiler that supports packed records"
#endif
typedef struct ZOVFS_PACKED zovfs_dirent {
    uint64_t ino;
    uint16_t name_size; /* bytes of the name including its NUL */
    uint8_t type;       /* ZOVFS_DIRENT_* */
    char name[];        /* UTF-8 name followed by one NUL */
} zovfs_dirent;

/* Result of zovfs_append. */
typedef struct zovfs_append_status {
    uint64_t written;        /* bytes appended by this call */
    uint64_t committed_size; /* the file size last recorded by the file object */
} zovfs_append_status_t;

/* Allocation map of zovfs_get_alloc_info. */
typedef struct zovfs_alloc_status {
    uint64_t offset;      /* in: offset to describe from; out: as the file left it */
    uint64_t *entries;    /* the host's array */
    uint64_t count;       /* in: capacity of entries; out: entries written */
    uint64_t unit;        /* out: bytes described by one entry */
    uint64_t granularity; /* out */
} zovfs_alloc_status_t;

/* The operations of a mount, in table order. Each takes the mount handle
 * first and done, ctx last, returns nothing and reports only through done. */
typedef void (*zovfs_open_fn)(void *mount, const char *path, uint32_t flags, uint64_t *fh,
                              zovfs_done_fn done, void *ctx);
typedef void (*zovfs_close_fn)(void *mount, uint64_t fh, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_read_fn)(void *mount, uint64_t fh, void *buf, uint64_t size, uint64_t offset,
                              uint64_t *bytes_read, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_append_fn)(void *mount, uint64_t fh, const void *buf, uint64_t size,
                                uint8_t flag, zovfs_append_status_t *status, zovfs_done_fn done,
                                void *ctx);
typedef void (*zovfs_pad_fn)(void *mount, uint64_t fh, uint64_t *out, zovfs_done_fn done,
                             void *ctx);
typedef void (*zovfs_sync_fn)(void *mount, uint64_t fh, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_fstat_fn)(void *mount, uint64_t fh, zovfs_stat_t *st, zovfs_done_fn done,
                               void *ctx);
typedef void (*zovfs_write_fn)(void *mount, uint64_t fh, const void *buf, uint64_t size,
                               uint64_t offset, uint64_t *written, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_truncate_fn)(void *mount, uint64_t fh, uint64_t size, zovfs_done_fn done,
                                  void *ctx);
typedef void (*zovfs_lock_fn)(void *mount, uint64_t fh, uint32_t level, zovfs_done_fn done,
                              void *ctx);
typedef void (*zovfs_sparse_fn)(void *mount, uint64_t fh, const uint64_t *ranges, uint64_t count,
                                zovfs_done_fn done, void *ctx);
typedef void (*zovfs_rename_fn)(void *mount, const char *src, const char *dst, zovfs_done_fn done,
                                void *ctx);
typedef void (*zovfs_unlink_fn)(void *mount, const char *path, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_rmdir_fn)(void *mount, const char *path, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_mkdir_fn)(void *mount, const char *path, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_stat_fn)(void *mount, const char *path, zovfs_stat_t *st, zovfs_done_fn done,
                              void *ctx);
typedef void (*zovfs_opendir_fn)(void *mount, const char *path, uint64_t *dh, zovfs_done_fn done,
                                 void *ctx);
typedef void (*zovfs_readdir_fn)(void *mount, uint64_t dh, zovfs_readdir_status_t *status,
                                 zovfs_done_fn done, void *ctx);
typedef void (*zovfs_closedir_fn)(void *mount, uint64_t dh, zovfs_done_fn done, void *ctx);
typedef void (*zovfs_get_alloc_info_fn)(void *mount, uint64_t fh, zovfs_alloc_status_t *status,
                                        zovfs_done_fn done, void *ctx);
typedef void (*zovfs_clone_fn)(void *mount, const char *src, const char *dst, zovfs_done_fn done,
                               void *ctx);
typedef void (*zovfs_rename_safe_fn)(void *mount, const char *src, const char *dst,
                                     zovfs_done_fn done, void *ctx);
typedef void (*zovfs_swap_fn)(void *mount, uint64_t fh1, uint64_t fh2, zovfs_done_fn done,
                              void *ctx);

/* The operation table handed out by zovfs_mount. */
typedef struct zovfs_ops {
    zovfs_open_fn open;
    zovfs_close_fn close;
    zovfs_read_fn read;
    zovfs_append_fn append;
    zovfs_pad_fn pad;
    zovfs_sync_fn sync;
    zovfs_fstat_fn fstat;
    zovfs_write_fn write;
    zovfs_truncate_fn truncate;
    zovfs_lock_fn lock;
    zovfs_sparse_fn sparse;
    zovfs_rename_fn rename;
    zovfs_unlink_fn unlink;
    zovfs_rmdir_fn rmdir;
    zovfs_mkdir_fn mkdir;
    zovfs_stat_fn stat;
    zovfs_opendir_fn opendir;
    zovfs_readdir_fn readdir;
    zovfs_closedir_fn closedir;
    zovfs_get_alloc_info_fn get_alloc_info;
    zovfs_clone_fn clone;
    zovfs_rename_safe_fn rename_safe;
    zovfs_swap_fn swap;
} zovfs_ops_t;

/* The two exports. Both return at once and call done(ctx, status) once on a
 * library thread. A failed mount writes nothing into *mount. */
typedef void (*zovfs_mount_fn)(const zovfs_params_t *params, zovfs_mount_t *mount,
                               zovfs_done_fn done, void *ctx);
typedef void (*zovfs_umount_fn)(const zovfs_mount_t *mount, zovfs_done_fn done, void *ctx);

ZOVFS_EXPORT void zovfs_mount(const zovfs_params_t *params, zovfs_mount_t *mount,
                              zovfs_done_fn done, void *ctx);
ZOVFS_EXPORT void zovfs_umount(const zovfs_mount_t *mount, zovfs_done_fn done, void *ctx);

/* The layout the host and the library agree on. */
#ifdef __cplusplus
#define ZOVFS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZOVFS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ZOVFS_STATIC_ASSERT(sizeof(void *) == 8, "pointers are 8 bytes");
ZOVFS_STATIC_ASSERT(sizeof(int) == 4, "status is a 32-bit int");

ZOVFS_STATIC_ASSERT(offsetof(zovfs_params_t, config_path) == 0, "zovfs_params_t.config_path");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_mount_t) == 24, "zovfs_mount_t size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_mount_t, handle) == 0, "zovfs_mount_t.handle");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_mount_t, ops) == 8, "zovfs_mount_t.ops");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_mount_t, ops_size) == 16, "zovfs_mount_t.ops_size");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_stat_t) == 192, "zovfs_stat_t size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, rdev) == 0, "zovfs_stat_t.rdev");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, ino) == 8, "zovfs_stat_t.ino");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, size) == 16, "zovfs_stat_t.size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, blksize) == 24, "zovfs_stat_t.blksize");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, alloc_size) == 32, "zovfs_stat_t.alloc_size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, atime) == 40, "zovfs_stat_t.atime");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, mtime) == 48, "zovfs_stat_t.mtime");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, ctime) == 56, "zovfs_stat_t.ctime");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_stat_t, reserved) == 64, "zovfs_stat_t.reserved");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_readdir_status_t) == 16, "zovfs_readdir_status_t size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_readdir_status_t, buffer) == 0, "zovfs_readdir_status_t.buffer");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_readdir_status_t, size) == 8, "zovfs_readdir_status_t.size");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_dirent) == 11, "zovfs_dirent fixed part");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_dirent, ino) == 0, "zovfs_dirent.ino");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_dirent, name_size) == 8, "zovfs_dirent.name_size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_dirent, type) == 10, "zovfs_dirent.type");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_dirent, name) == 11, "zovfs_dirent.name");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_append_status_t) == 16, "zovfs_append_status_t size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_append_status_t, written) == 0, "zovfs_append_status_t.written");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_append_status_t, committed_size) == 8,
                    "zovfs_append_status_t.committed_size");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_alloc_status_t) == 40, "zovfs_alloc_status_t size");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_alloc_status_t, offset) == 0, "zovfs_alloc_status_t.offset");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_alloc_status_t, entries) == 8, "zovfs_alloc_status_t.entries");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_alloc_status_t, count) == 16, "zovfs_alloc_status_t.count");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_alloc_status_t, unit) == 24, "zovfs_alloc_status_t.unit");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_alloc_status_t, granularity) == 32,
                    "zovfs_alloc_status_t.granularity");

ZOVFS_STATIC_ASSERT(sizeof(zovfs_ops_t) == 184, "zovfs_ops_t holds 23 entries");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, open) == 0 * 8, "zovfs_ops_t.open");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, close) == 1 * 8, "zovfs_ops_t.close");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, read) == 2 * 8, "zovfs_ops_t.read");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, append) == 3 * 8, "zovfs_ops_t.append");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, pad) == 4 * 8, "zovfs_ops_t.pad");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, sync) == 5 * 8, "zovfs_ops_t.sync");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, fstat) == 6 * 8, "zovfs_ops_t.fstat");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, write) == 7 * 8, "zovfs_ops_t.write");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, truncate) == 8 * 8, "zovfs_ops_t.truncate");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, lock) == 9 * 8, "zovfs_ops_t.lock");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, sparse) == 10 * 8, "zovfs_ops_t.sparse");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, rename) == 11 * 8, "zovfs_ops_t.rename");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, unlink) == 12 * 8, "zovfs_ops_t.unlink");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, rmdir) == 13 * 8, "zovfs_ops_t.rmdir");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, mkdir) == 14 * 8, "zovfs_ops_t.mkdir");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, stat) == 15 * 8, "zovfs_ops_t.stat");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, opendir) == 16 * 8, "zovfs_ops_t.opendir");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, readdir) == 17 * 8, "zovfs_ops_t.readdir");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, closedir) == 18 * 8, "zovfs_ops_t.closedir");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, get_alloc_info) == 19 * 8, "zovfs_ops_t.get_alloc_info");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, clone) == 20 * 8, "zovfs_ops_t.clone");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, rename_safe) == 21 * 8, "zovfs_ops_t.rename_safe");
ZOVFS_STATIC_ASSERT(offsetof(zovfs_ops_t, swap) == 22 * 8, "zovfs_ops_t.swap");

#ifdef __cplusplus
}
#endif

#endif /* ZOVFS_H */
