// The close and fclose that every call linked into the library binds to
// (hidden, so never exported and never seen by other objects of the process).
// They forward to the C library's functions, found by name in libc.so.6, and
// check the outcome as KORVANE_SAFE_CLOSE says.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/unix/safe_close_mode.h"

namespace SafeClose {

namespace {

// Read once by the static set-up. A guard called before that (from another
// object's set-up) sees the zero value, the default mode.
const Mode g_mode = ModeFromSetting(std::getenv("KORVANE_SAFE_CLOSE"));

// With a debugger attached execution stops here and goes on afterwards;
// without one the process gets SIGTRAP.
void BreakpointTrap() {
    const int saved_errno = errno;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    ::raise(SIGTRAP);
#endif
    errno = saved_errno;
}

}  // namespace

Mode ModeFromSetting(const char* value) {
    if (value == nullptr) return Mode::kDefault;
    if (std::strstr(value, "break") != nullptr) return Mode::kBreak;
    if (std::strstr(value, "abort") != nullptr) return Mode::kAbort;
    return Mode::kIgnore;
}

Mode CurrentMode() { return g_mode; }

int CheckCloseResult(Mode mode, int result) {
    if (result == 0 || errno != EBADF) return result;
    switch (mode) {
        case Mode::kBreak:
            BreakpointTrap();
            return result;
        case Mode::kIgnore:
            return result;
        case Mode::kAbort:
        case Mode::kDefault:
            break;
    }
    std::abort();
}

int CheckFcloseResult(Mode mode, int result) {
    if (result == 0) return result;
    switch (mode) {
        case Mode::kBreak:
            BreakpointTrap();
            return result;
        case Mode::kAbort:
            std::abort();
        case Mode::kIgnore:
        case Mode::kDefault:
            break;
    }
    return result;
}

namespace {

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(std::FILE*);

std::atomic<CloseFunction> g_libc_close{nullptr};
std::atomic<FcloseFunction> g_libc_fclose{nullptr};

// The C library's function of that name; its handle stays open for the life
// of the process once something is found in it.
void* LookUpInLibc(const char* name) {
    void* handle = ::dlopen("libc.so.6", RTLD_NOW);
    if (handle == nullptr) return nullptr;
    void* function = ::dlsym(handle, name);
    if (function == nullptr) ::dlclose(handle);
    return function;
}

[[noreturn]] void NoLibcFunction() {
    if (g_mode == Mode::kBreak) BreakpointTrap();
    std::abort();
}

// Racing first calls may each look the function up; they store the same one.
template <typename Function>
Function LibcFunction(std::atomic<Function>& slot, const char* name) {
    Function function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(LookUpInLibc(name));
        if (function == nullptr) NoLibcFunction();
        slot.store(function, std::memory_order_release);
    }
    return function;
}

}  // namespace
}  // namespace SafeClose

extern "C" __attribute__((visibility("hidden"))) int close(int fd) {
    using namespace SafeClose;
    const int result = LibcFunction(g_libc_close, "close")(fd);
    return CheckCloseResult(g_mode, result);
}

extern "C" __attribute__((visibility("hidden"))) int fclose(std::FILE* stream) {
    using namespace SafeClose;
    const int result = LibcFunction(g_libc_fclose, "fclose")(stream);
    return CheckFcloseResult(g_mode, result);
}
