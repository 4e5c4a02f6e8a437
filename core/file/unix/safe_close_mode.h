#ifndef CORE_FILE_UNIX_SAFE_CLOSE_MODE_H
#define CORE_FILE_UNIX_SAFE_CLOSE_MODE_H

// The library's own close and fclose (safe_close.cpp) replace the C
// library's for every call linked into the library. A close of a descriptor
// that is not open is a bug (a double close may as well have closed a
// descriptor someone else had just opened), so by default it stops the
// process; KORVANE_SAFE_CLOSE can make it, and failed fcloses, stop at a
// breakpoint, abort or pass. The pieces here are the guards' policy, apart
// from the C library, so that each reaction can be driven directly.

#include <cstdint>

namespace SafeClose {

enum class Mode : std::uint32_t {
    kDefault,  // a close of a descriptor that is not open aborts; fclose failures return
    kBreak,    // both stop at a breakpoint, then return
    kAbort,    // both abort
    kIgnore,   // both return
};

// The mode for a value of KORVANE_SAFE_CLOSE (null when unset): "break"
// anywhere in it wins over "abort"; any other value, even empty, ignores.
Mode ModeFromSetting(const char* value);

// The mode read from the environment when the library was loaded.
Mode CurrentMode();

// What the guards make of the C library's result (errno as it left it): the
// result to return, unless the mode stops the process first.
int CheckCloseResult(Mode mode, int result);
int CheckFcloseResult(Mode mode, int result);

}  // namespace SafeClose

#endif
