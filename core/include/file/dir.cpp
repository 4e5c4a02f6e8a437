/*
 * Default bodies for the optional methods of the directory interfaces and their entry iterator,
 * plus the out-of-line destructors. Operations a directory may lack store a NotSupported file
 * error on the object through StoreNotSupported and return null where a pointer is expected. Plain
 * queries answer fixed values without touching the error. rio_dir's output-face methods forward to
 * its combined input-output methods, so one implementation serves both faces.
 */
#include "core/include/file/dir.h"

namespace {

constexpr char kSource[] = "core/include/file/dir";

// Stores "not supported" as the object's error.
void StoreNotSupported(file_object& object, const char* function, std::uint32_t line) {
    // Overwrites any error the object already holds, unlike the file defaults that keep an earlier
    // failure; the function name and number only label the error location.
    object.last_error() = Common::MakeFileError(Common::FileErrorCode::NotSupported,
                                                Common::MakeErrorLocation(kSource, function, line));
}

}  // namespace

file_identifier::~file_identifier() = default;
i_dir::resolver::~resolver() = default;
i_dir::~i_dir() = default;
i_dir::iterator::~iterator() = default;
o_dir::~o_dir() = default;

// Returns null but stores no error, unlike the unsupported operations below.
i_dir* i_dir::OpenSelf() { return nullptr; }

// The folder id is ignored; si_dir, ri_dir and rio_dir repeat this body only to narrow the return
// type.
i_dir* i_dir::OpenSpecialDir(std::uint32_t) {
    StoreNotSupported(*this, "OpenSpecialDir", 120);
    return nullptr;
}

const char16_t* i_dir::GetFullPath() { return nullptr; }
// 137 is the value of entry_not_yet_read in entry_type.
std::uint32_t i_dir::GetDirType() { return 137; }
bool i_dir::IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
char16_t i_dir::GetSeparator() { return u'\\'; }
std::uint32_t i_dir::GetDirFlag() { return 0; }

void i_dir::IOCTL(ioctl_request*) { StoreNotSupported(*this, "IOCTL", 150); }

void i_dir::EnableNotification(directory_listener*) {
    StoreNotSupported(*this, "EnableNotification", 155);
}

void i_dir::RearmNotification() {}
std::uint64_t i_dir::Reserved26() { return 0; }
std::pair<std::uint64_t, std::uint64_t> i_dir::Reserved27() { return {0, 0}; }
std::uint64_t i_dir::Reserved28() { return 0; }

void* i_dir::iterator::Reserved5() { return nullptr; }
const char16_t* i_dir::iterator::Reserved6() { return GetName(); }
std::uint64_t i_dir::iterator::Reserved7() { return 0; }
// Falls back on the pure GetSize, so an iterator that does not override this reports an allocated
// size equal to the entry's size.
std::uint64_t i_dir::iterator::GetAllocatedSize() { return GetSize(); }
std::int64_t i_dir::iterator::GetModificationTime() { return 0; }
std::int64_t i_dir::iterator::GetChangeTime() { return 0; }
std::int64_t i_dir::iterator::GetCreationTime() { return 0; }
std::int64_t i_dir::iterator::GetAccessTime() { return 0; }
// Attributes, mode, uid and gid default to all bits set, while times, device numbers and inode
// default to 0.
std::uint32_t i_dir::iterator::GetAttributes() { return 0xFFFFFFFF; }
std::uint32_t i_dir::iterator::GetMode() { return 0xFFFFFFFF; }
bool i_dir::iterator::IsHidden() { return false; }
std::uint32_t i_dir::iterator::GetUid() { return 0xFFFFFFFF; }
std::uint32_t i_dir::iterator::GetGid() { return 0xFFFFFFFF; }
std::uint64_t i_dir::iterator::Reserved20() { return 0; }
std::uint32_t i_dir::iterator::GetLinkCount() { return 1; }
std::uint32_t i_dir::iterator::GetDeviceMajor() { return 0; }
std::uint32_t i_dir::iterator::GetDeviceMinor() { return 0; }
std::uint32_t i_dir::iterator::Reserved24() { return 1; }
std::uint64_t i_dir::iterator::GetInode() { return 0; }
const char16_t* i_dir::iterator::GetSymLinkTarget() { return nullptr; }

si_dir* si_dir::OpenSpecialDir(std::uint32_t) {
    StoreNotSupported(*this, "OpenSpecialDir", 170);
    return nullptr;
}

ri_dir* ri_dir::OpenSpecialDir(std::uint32_t) {
    StoreNotSupported(*this, "OpenSpecialDir", 175);
    return nullptr;
}

void o_dir::CreateHardLink(const char16_t*, const char16_t*) {
    StoreNotSupported(*this, "CreateHardLink", 200);
}
void o_dir::CreateSymLink(const char16_t*, const char16_t*) {
    StoreNotSupported(*this, "CreateSymLink", 205);
}
void o_dir::SetAccessRights(const char16_t*, const access_rights*) {
    StoreNotSupported(*this, "SetAccessRights", 210);
}
void o_dir::SetDOSAttributes(const char16_t*, std::uint32_t) {
    StoreNotSupported(*this, "SetDOSAttributes", 215);
}
void o_dir::SetUnixPermissions(const char16_t*, std::uint32_t) {
    StoreNotSupported(*this, "SetUnixPermissions", 220);
}
void o_dir::SetUnixOwner(const char16_t*, std::uint32_t, std::uint32_t) {
    StoreNotSupported(*this, "SetUnixOwner", 225);
}
void o_dir::CreateDeviceNode(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t) {
    StoreNotSupported(*this, "CreateDeviceNode", 230);
}
void o_dir::IOCTL(ioctl_request*) { StoreNotSupported(*this, "IOCTL", 235); }

// Unlike i_dir's null default, this opens a new object for the same directory through this class's
// OpenDir.
rio_dir* rio_dir::OpenSelf() { return OpenDir(u"."); }

rio_dir* rio_dir::OpenSpecialDir(std::uint32_t) {
    StoreNotSupported(*this, "OpenSpecialDir", 250);
    return nullptr;
}

// rio_file converts to ro_file and on to o_file, so the created object passes through unchanged;
// null stays null.
o_file* rio_dir::CreateO(const char16_t* name, bool lock_ranges, const access_rights* rights) {
    ro_file* file = CreateIO(name, lock_ranges, rights);
    return file;
}

o_dir* rio_dir::OpenDirO(const char16_t* name) {
    ro_dir* dir = OpenDir(name);
    return dir;
}

// path is taken by reference, so OpenParentOf's advance to the last component reaches the caller.
o_dir* rio_dir::OpenParentOfO(const char16_t*& path) {
    ro_dir* dir = OpenParentOf(path);
    return dir;
}

// Overrides the IOCTL inherited through both ri_dir and ro_dir, so a call through either face
// stores the same error.
void rio_dir::IOCTL(ioctl_request*) { StoreNotSupported(*this, "IOCTL", 150); }
