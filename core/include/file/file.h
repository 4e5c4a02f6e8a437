#ifndef CORE_INCLUDE_FILE_FILE_H
#define CORE_INCLUDE_FILE_FILE_H

// The file interfaces. Every object keeps its last failure as the sticky
// error of its file_object base; see core/common/file_object.h. Sizes and
// offsets are bytes.

#include <cstdint>

#include "core/common/error.h"
#include "core/common/file_object.h"

// Reads at the position.
class i_file : public virtual file_object {
public:
    // Reads up to size bytes at the position and moves it; *done receives
    // the count. A count below size without an error is the end of the data.
    virtual void Read(void* buffer, std::uint64_t size, std::uint64_t* done) = 0;
    ~i_file() override;
};

// Writes at the position.
class o_file : public virtual file_object {
public:
    // Writes size bytes at the position and moves it; *done receives the
    // count.
    virtual void Write(const void* buffer, std::uint64_t size, std::uint64_t* done) = 0;
    // Pushes written data to the medium.
    virtual void Flush() = 0;
    ~o_file() override;
};

class sized_file : public virtual file_object {
public:
    // Back to offset 0; answers the new position.
    virtual std::uint64_t Rewind() = 0;
    virtual std::uint64_t GetSize() = 0;
    ~sized_file() override;
};

// A file with a movable position and byte-range unlocking.
class raccess_file : public virtual sized_file {
public:
    // Moves to offset; answers the new position, 0 on failure.
    virtual std::uint64_t Seek(std::int64_t offset) = 0;
    // Moves from the position; SeekRelative(0) answers the position.
    virtual std::uint64_t SeekRelative(std::int64_t delta) = 0;
    // Moves relative to the end.
    virtual std::uint64_t SeekEnd(std::int64_t offset) = 0;
    // Releases a byte-range lock. The default stores 0x4000e (unless an
    // error is stored).
    virtual void Unlock(std::uint64_t offset, std::uint64_t length);

    // Seek(0).
    std::uint64_t Rewind() override;
    // The end's offset; the position is left where it was.
    std::uint64_t GetSize() override;
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
public:
    // Shared byte-range lock; wait false fails at once on a conflict. The
    // default stores 0x4000e (unless an error is stored).
    virtual void LockShared(std::uint64_t offset, std::uint64_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file {
public:
    // Sets the length.
    virtual void Truncate(std::uint64_t size) = 0;
    // Exclusive byte-range lock.
    virtual void Lock(std::uint64_t offset, std::uint64_t length, bool wait) = 0;
};

class rio_file : public ri_file, public ro_file {};

// Reads exactly size bytes with one read. A read that returns fewer without
// an error of its own leaves 0x40002 "The end of the file has been reached."
// on the file. True when all arrived and the file holds no error.
bool ReadExactly(i_file& input, void* buffer, std::uint64_t size);

// Reads at an offset without moving a position; reached through the "PRED"
// request of files that have it.
class pread_file {
public:
    virtual ~pread_file();
    // Answers the error instead of storing it.
    virtual Common::Error Pread(void* buffer, std::uint64_t offset, std::uint64_t size,
                                std::uint64_t* done) = 0;
};

#endif
