/*
 * Gives every file-library object a default IOCTL that rejects any request as not supported.
 */
#include "core/common/file_object.h"

namespace {

constexpr char kSource[] = "core/common/file_object";

}  // namespace

file_object::~file_object() = default;

void file_object::IOCTL(ioctl_request*) {
    // An error that is already stored is kept.
    if (failed()) return;
    last_error_ = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                        Common::MakeErrorLocation(kSource, "IOCTL", 30));
}
