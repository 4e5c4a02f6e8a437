#ifndef CORE_COMMON_NON_COPYABLE_H
#define CORE_COMMON_NON_COPYABLE_H

namespace Common {

// Base of classes that must not be copied.
class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;

protected:
    NonCopyable() = default;
};

}  // namespace Common

#endif
