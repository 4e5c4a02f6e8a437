/*
 * Initialises the wrapped mutex by copying a static recursive-mutex initialiser.
 */
#include "core/common/recursive_mutex.h"

namespace Common {

void RecursiveMutex::Init() {
    static const pthread_mutex_t kRecursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    mutex_ = kRecursive;
}

}  // namespace Common
