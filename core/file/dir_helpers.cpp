/*
 * Creates a directory chain by walking up through the parents until one creation succeeds or
 * reports that the directory already exists. It then creates the missing levels from the top down.
 * Inode flags are read through an IOCTL request. Errors come back as values taken from each
 * object's last error.
 */
#include "core/file/dir_helpers.h"

#include <deque>
#include <memory>

#include "core/include/file/ioctl.h"

namespace {

// Success, or "already exists" anywhere in the chain.
bool CountsAsCreated(const Common::Error& error) {
    for (Common::Error e = error; e.Failed(); e = e.Cause()) {
        if (e.Code() == Common::FileErrorCode::AlreadyExists) return true;
    }
    return error.Succeeded();
}

Common::Error CreateHere(rio_dir& directory, const access_rights* rights) {
    directory.CreateDir(u".", rights);
    return Common::Error::TakeError(directory.last_error());
}

}  // namespace

Common::Error CreateDirectoryPath(rio_dir& directory, const access_rights* rights) {
    // An iterator over the directory itself means the directory exists, so nothing is created.
    // Otherwise the failure of that probe is taken and dropped.
    if (std::unique_ptr<i_dir::iterator> self{directory.GetSelfIterator()}) return Common::Error();
    Common::Error::TakeError(directory.last_error());

    std::unique_ptr<rio_dir> parent(directory.OpenDir(u".."));
    Common::Error last = CreateHere(directory, rights);
    if (CountsAsCreated(last)) return Common::Error();

    // The directories still to create, the highest first; the given one is
    // not owned.
    std::deque<rio_dir*> missing = {&directory};
    std::deque<std::unique_ptr<rio_dir>> owned;
    bool reached_existing = false;
    while (parent != nullptr) {
        if (parent->CompareDir(missing.front()) != 1) break;  // the walk reached the top
        last = CreateHere(*parent, rights);
        if (CountsAsCreated(last)) {
            reached_existing = true;
            break;
        }
        std::unique_ptr<rio_dir> grandparent(parent->OpenDir(u".."));
        missing.push_front(parent.get());
        owned.push_front(std::move(parent));
        parent = std::move(grandparent);
    }
    // If no ancestor could be created or found, last still holds the failure and is returned.
    // Otherwise each missing level is created from the highest down, and the loop stops at the
    // first real failure.
    if (reached_existing) {
        for (rio_dir* dir : missing) {
            last = CreateHere(*dir, rights);
            if (!CountsAsCreated(last)) break;
        }
    }
    return CountsAsCreated(last) ? Common::Error() : last;
}

Common::Error GetInodeFlags(rio_dir& directory, const char16_t* name, std::uint32_t& flags) {
    std::unique_ptr<i_file> file(directory.OpenI(name, true));
    if (file == nullptr) return Common::Error::TakeError(directory.last_error());
    inode_flags_request request{};
    request.tag = kIoctlGetInodeFlags;
    request.flags = 0;
    file->IOCTL(&request);
    // flags takes the request's value even when the IOCTL failed, so the caller must check the
    // returned error.
    flags = request.flags;
    return Common::Error::TakeError(file->last_error());
}
