// Every default of the file and directory interfaces, checked on objects
// that override only what the language requires.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/include/file/dir.h"
#include "core/include/file/file.h"
#include "core/include/file/ioctl.h"
#include "tests/support/stub_dir.h"

namespace {

// A random-access file over a fixed size, nothing else.
class PlainFile : public ZovTesting::StubFile {
public:
    // Relative and end seeks both funnel through here, so seeks counts all three kinds of call and
    // position always holds the last target.
    std::uint64_t Seek(std::int64_t offset) override {
        ++seeks;
        return position = static_cast<std::uint64_t>(offset);
    }
    // Moves from the current position, e.g. at 123 a delta of -23 lands at 100.
    std::uint64_t SeekRelative(std::int64_t delta) override {
        return Seek(static_cast<std::int64_t>(position) + delta);
    }
    // The file is treated as 1000 bytes long: SeekEnd(0) lands at 1000 and SeekEnd(-1) at 999,
    // which is the size the GetSize default is expected to find.
    std::uint64_t SeekEnd(std::int64_t offset) override { return Seek(1000 + offset); }

    std::uint64_t position = 0;
    int seeks = 0;
};

// Gives a fixed name and a size of 77 so that defaults derived from them, such as Reserved6 and
// GetAllocatedSize, can be checked against known values.
class PlainIterator : public i_dir::iterator {
public:
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"entry"; }
    std::uint64_t GetSize() override { return 77; }
    std::uint32_t GetType() override { return entry_regular; }
};

// A directory that overrides only the pure operations; OpenDir(".") answers
// a new one so that the defaults that open the directory itself work.
class PlainDir : public ZovTesting::StubDir {
public:
    using StubDir::OpenDir;
    // Appends each opened name plus ';', so a test can read the order of opens, e.g. OpenSelf then
    // OpenDirO("sub") gives ".;sub;". The returned PlainDir belongs to the caller.
    rio_dir* OpenDir(const char16_t* name) override {
        opened += std::u16string(name) + u";";
        return new PlainDir;
    }
    // Keeps only the last created name and ignores the flag and rights; the new PlainFile belongs
    // to the caller.
    rio_file* CreateIO(const char16_t* name, bool, const access_rights*) override {
        created = name;
        return new PlainFile;
    }

    std::u16string opened;
    std::u16string created;
};

// Only the input side, to reach the defaults that the read-write directory
// replaces.
template <typename Base>
class InputOnlyDir : public Base {
public:
    // Every input operation answers null or a fixed value, so any default reached through this
    // class comes from the chosen base interface rather than from the read-write directory.
    i_file* OpenI(const char16_t*, bool) override { return nullptr; }
    i_file* OpenI(i_dir::iterator*, bool) override { return nullptr; }
    i_file* OpenI(file_identifier*, bool) override { return nullptr; }
    i_dir* OpenDir(const char16_t*) override { return nullptr; }
    i_dir* OpenDir(i_dir::iterator*) override { return nullptr; }
    i_dir* OpenDir(file_identifier*) override { return nullptr; }
    i_dir* OpenParentOf(const char16_t*&) override { return nullptr; }
    i_dir::iterator* GetIterator() override { return nullptr; }
    i_dir::iterator* GetIterator(const char16_t*) override { return nullptr; }
    i_dir::iterator* GetIterator(file_identifier*) override { return nullptr; }
    i_dir::iterator* GetSelfIterator() override { return nullptr; }
    std::uint32_t CompareDir(i_dir*) override { return 2; }
    std::int32_t CompareIdentifiers(file_identifier*, file_identifier*) override { return 1; }
};

// Takes the stored error and checks it is "not supported" raised where
// expected.
void ExpectNotSupported(file_object& object, const char* file, const char* function) {
    // The function name is streamed into the first two checks so that a failure names the call
    // that tripped it.
    const Common::Error error = Common::Error::TakeError(object.last_error());
    EXPECT_EQ(error.Code(), 0x4000eu) << function;
    EXPECT_STREQ(error.Location().file, file) << function;
    EXPECT_STREQ(error.Location().function, function);
}

// Most directory defaults report the header location, while GetDriveSize and GetVolumeLabel report
// the second one.
constexpr char kDirSource[] = "core/include/file/dir";
constexpr char kFileDirSource[] = "core/file/dir";

// Reads PlainDir only through i_dir, so every answer here comes from the interface defaults: both
// '\\' and '/' count as separators while ':' does not.
TEST(InterfaceDefaultsTest, DirectoryAnswers) {
    PlainDir dir;
    i_dir& input = dir;
    EXPECT_EQ(input.GetDirType(), 137u);
    EXPECT_EQ(input.GetSeparator(), u'\\');
    EXPECT_TRUE(input.IsSeparator(u'\\'));
    EXPECT_TRUE(input.IsSeparator(u'/'));
    EXPECT_FALSE(input.IsSeparator(u':'));
    EXPECT_EQ(input.GetDirFlag(), 0u);
    EXPECT_EQ(input.GetFullPath(), nullptr);
    EXPECT_EQ(input.Reserved26(), 0u);
    EXPECT_EQ(input.Reserved27(), (std::pair<std::uint64_t, std::uint64_t>(0, 0)));
    EXPECT_EQ(input.Reserved28(), 0u);
    input.RearmNotification();
    // failed() staying false shows that RearmNotification stores no error, unlike
    // EnableNotification in the refusals test.
    EXPECT_FALSE(dir.failed());
}

// Runs the OpenSpecialDir default on each of the three bases i_dir, si_dir and ri_dir. Each one
// must return null and raise not-supported from the same header location.
TEST(InterfaceDefaultsTest, InputDirectoryDefaults) {
    InputOnlyDir<i_dir> plain;
    EXPECT_EQ(plain.OpenSelf(), nullptr);
    EXPECT_EQ(plain.OpenSpecialDir(1), nullptr);
    ExpectNotSupported(plain, kDirSource, "OpenSpecialDir");
    InputOnlyDir<si_dir> sized;
    EXPECT_EQ(sized.OpenSpecialDir(1), nullptr);
    ExpectNotSupported(sized, kDirSource, "OpenSpecialDir");
    InputOnlyDir<ri_dir> random_access;
    EXPECT_EQ(random_access.OpenSpecialDir(1), nullptr);
    ExpectNotSupported(random_access, kDirSource, "OpenSpecialDir");
    // The default refuses a request whose tag it does not handle, and the error is stored on the
    // object it was called on.
    ioctl_request request{MakeIoctlTag("ABCD")};
    plain.IOCTL(&request);
    ExpectNotSupported(plain, kDirSource, "IOCTL");
}

TEST(InterfaceDefaultsTest, DirectoryRefusals) {
    PlainDir dir;
    i_dir& input = dir;
    EXPECT_EQ(input.OpenSpecialDir(3), nullptr);
    ExpectNotSupported(dir, kDirSource, "OpenSpecialDir");

    // All three outputs start nonzero, so a zero sum proves that the default overwrote each one.
    std::uint64_t total = 1, free = 2, available = 3;
    input.GetDriveSize(&total, &free, &available);
    EXPECT_EQ(total + free + available, 0u);
    ExpectNotSupported(dir, kFileDirSource, "GetDriveSize");

    // The label starts as "xy", so a zero first character proves the default cleared the buffer.
    char16_t label[4] = {u'x', u'y', 0, 0};
    input.GetVolumeLabel(label, 4);
    EXPECT_EQ(label[0], 0);
    ExpectNotSupported(dir, kFileDirSource, "GetVolumeLabel");
    input.GetVolumeLabel(nullptr, 0);  // no room: nothing written
    // Even with no buffer to write into, the refusal is still recorded.
    ExpectNotSupported(dir, kFileDirSource, "GetVolumeLabel");

    input.EnableNotification(nullptr);
    ExpectNotSupported(dir, kDirSource, "EnableNotification");
}

// Each case pairs the function name expected in the error with a call to make. The lambdas capture
// nothing, so they convert to plain function pointers.
TEST(InterfaceDefaultsTest, OutputDirectoryRefusals) {
    PlainDir dir;
    o_dir& output = dir;
    const access_rights rights{0, 0644};
    struct Case {
        const char* function;
        void (*call)(o_dir&, const access_rights&);
    };
    const Case kCases[] = {
        {"CreateHardLink", [](o_dir& d, const access_rights&) { d.CreateHardLink(u"l", u"t"); }},
        {"CreateSymLink", [](o_dir& d, const access_rights&) { d.CreateSymLink(u"l", u"t"); }},
        {"SetAccessRights", [](o_dir& d, const access_rights& r) { d.SetAccessRights(u"n", &r); }},
        {"SetDOSAttributes", [](o_dir& d, const access_rights&) { d.SetDOSAttributes(u"n", 1); }},
        {"SetUnixPermissions", [](o_dir& d, const access_rights&) { d.SetUnixPermissions(u"n", 0600); }},
        {"SetUnixOwner", [](o_dir& d, const access_rights&) { d.SetUnixOwner(u"n", 1, 2); }},
        {"CreateDeviceNode",
         [](o_dir& d, const access_rights&) { d.CreateDeviceNode(u"n", entry_fifo, 0600, 0, 0); }},
    };
    // The check runs after every single call, so a wrong location or name is reported against that
    // case's function.
    for (const Case& c : kCases) {
        c.call(output, rights);
        ExpectNotSupported(dir, kDirSource, c.function);
    }
}

// The same request is sent through both the i_dir and the o_dir base of one directory. The inner
// static_cast chooses which base subobject becomes the file_object.
TEST(InterfaceDefaultsTest, OneRequestBodyForEveryFaceOfADirectory) {
    PlainDir dir;
    ioctl_request request{MakeIoctlTag("XYZW")};
    for (file_object* face : {static_cast<file_object*>(static_cast<i_dir*>(&dir)),
                              static_cast<file_object*>(static_cast<o_dir*>(&dir))}) {
        face->IOCTL(&request);
        ExpectNotSupported(dir, kDirSource, "IOCTL");
    }
    static_cast<i_dir&>(dir).IOCTL(&request);
    ExpectNotSupported(dir, kDirSource, "IOCTL");
    // The refusal must leave the caller's request record untouched.
    EXPECT_EQ(request.tag, MakeIoctlTag("XYZW")) << "the record is unchanged";
}

// The read-write defaults are built on the two overridden operations: OpenSelf opens ".", CreateO
// forwards its name to CreateIO, and OpenDirO opens by name. The opened string traces that order.
TEST(InterfaceDefaultsTest, ReadWriteDirectoryBodies) {
    PlainDir dir;
    std::unique_ptr<rio_dir> self(dir.OpenSelf());
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(dir.opened, u".;");
    std::unique_ptr<o_file> created(static_cast<o_dir&>(dir).CreateO(u"new", false, nullptr));
    EXPECT_NE(created, nullptr);
    EXPECT_EQ(dir.created, u"new");
    std::unique_ptr<o_dir> sub(dir.OpenDirO(u"sub"));
    EXPECT_NE(sub, nullptr);
    EXPECT_EQ(dir.opened, u".;sub;");
    EXPECT_EQ(dir.OpenSpecialDir(1), nullptr);
    ExpectNotSupported(dir, kDirSource, "OpenSpecialDir");
}

// A resolver that always answers the pointer it was built with; a null answer stands for a failed
// resolution.
class ReadAnswer : public i_dir::resolver {
public:
    explicit ReadAnswer(void* answer) : answer_(answer) {}
    void* Resolve() override { return answer_; }

private:
    void* answer_;
};

// Three cases are checked. A resolver with an answer gives a new directory plus that answer. No
// resolver gives a new directory and null. A resolver answering null gives two nulls and an error
// raised in ResolveSymLinks.
TEST(InterfaceDefaultsTest, ResolveSymLinks) {
    PlainDir dir;
    int target = 0;
    ReadAnswer resolves(&target);
    auto resolved = dir.ResolveSymLinks(&resolves);
    EXPECT_NE(resolved.first, nullptr);
    EXPECT_EQ(resolved.second, &target);
    // The caller owns the returned directory and must delete it.
    delete resolved.first;

    auto without = dir.ResolveSymLinks(nullptr);
    EXPECT_NE(without.first, nullptr);
    EXPECT_EQ(without.second, nullptr);
    delete without.first;

    ReadAnswer fails(nullptr);
    auto failed = dir.ResolveSymLinks(&fails);
    EXPECT_EQ(failed.first, nullptr);
    EXPECT_EQ(failed.second, nullptr);
    const Common::Error error = Common::Error::TakeError(dir.last_error());
    EXPECT_EQ(error.Code(), 0x40006u);
    EXPECT_STREQ(error.Location().function, "ResolveSymLinks");
}

// Unknown times read 0, while unknown ids, attributes and mode read all ones. The link count reads
// 1, and the allocated size and Reserved6 follow GetSize and GetName.
TEST(InterfaceDefaultsTest, IteratorAnswers) {
    PlainIterator it;
    EXPECT_EQ(it.Reserved5(), nullptr);
    EXPECT_EQ(std::u16string(it.Reserved6()), u"entry");
    EXPECT_EQ(it.Reserved7(), 0u);
    EXPECT_EQ(it.GetAllocatedSize(), 77u);
    EXPECT_EQ(it.GetModificationTime(), 0);
    EXPECT_EQ(it.GetChangeTime(), 0);
    EXPECT_EQ(it.GetCreationTime(), 0);
    EXPECT_EQ(it.GetAccessTime(), 0);
    EXPECT_EQ(it.GetAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetMode(), 0xFFFFFFFFu);
    EXPECT_FALSE(it.IsHidden());
    EXPECT_EQ(it.GetUid(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetGid(), 0xFFFFFFFFu);
    EXPECT_EQ(it.Reserved20(), 0u);
    EXPECT_EQ(it.GetLinkCount(), 1u);
    EXPECT_EQ(it.GetDeviceMajor(), 0u);
    EXPECT_EQ(it.GetDeviceMinor(), 0u);
    EXPECT_EQ(it.Reserved24(), 1u);
    EXPECT_EQ(it.GetInode(), 0u);
    EXPECT_EQ(it.GetSymLinkTarget(), nullptr);
}

TEST(InterfaceDefaultsTest, FileDefaultsAndStickyChecks) {
    PlainFile file;
    file.Seek(123);
    // Only seeks reach GetSize, which must report the end at 1000 and then seek back to 123, as
    // the next check shows.
    EXPECT_EQ(file.GetSize(), 1000u);
    EXPECT_EQ(file.position, 123u) << "the size leaves the position where it was";
    EXPECT_EQ(file.Rewind(), 0u);

    file.Unlock(0, 1);
    ExpectNotSupported(file, "core/include/file/file", "Unlock");
    file.LockShared(0, 1, true);
    ExpectNotSupported(file, "core/include/file/file", "LockShared");
    ioctl_request request{kIoctlSetAppendMode};
    file.IOCTL(&request);
    // This file IOCTL default reports from a different location than the directory one.
    ExpectNotSupported(file, "core/common/file_object", "IOCTL");

    // While an error is stored, the sticky-checked defaults store nothing.
    const Common::Error earlier(0x40001, Common::MakeErrorLocation("core/test", "Earlier", 1));
    // Each round first stores an earlier error, then calls one default. The stored record must
    // come back unchanged, so these defaults raise nothing while an error is pending.
    for (int round = 0; round < 3; ++round) {
        file.last_error() = earlier;
        if (round == 0) file.Unlock(0, 1);
        if (round == 1) file.LockShared(0, 1, false);
        if (round == 2) file.IOCTL(&request);
        EXPECT_EQ(file.last_error().Record(), earlier.Record()) << round;
    }
}

// Clone must share the original's block, so both name pointers are equal. Null input and empty
// input map to one common empty block, and a zero byte length gives bytes() as null.
TEST(InterfaceDefaultsTest, IdentifiersShareTheirBlock) {
    the_identifier id(u"name", "xy", 3);
    EXPECT_EQ(std::u16string(id.name()), u"name");
    EXPECT_STREQ(id.bytes(), "xy");
    std::unique_ptr<file_identifier> copy(id.Clone());
    auto* same = dynamic_cast<the_identifier*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->name(), id.name()) << "one shared block";

    the_identifier empty1(nullptr, nullptr, 0);
    the_identifier empty2(u"", "", 0);
    EXPECT_EQ(empty1.name(), empty2.name()) << "the process-wide empty block";
    EXPECT_EQ(empty1.bytes(), nullptr);
    the_identifier no_bytes(u"n", nullptr, 0);
    EXPECT_EQ(no_bytes.bytes(), nullptr);
}

// Pins each named tag constant to its numeric value, so changing a constant fails here, and the
// failing value is printed in hex.
TEST(InterfaceDefaultsTest, RequestTags) {
    struct Case {
        std::uint64_t tag;
        std::uint64_t value;
    };
    const Case kCases[] = {
        {kIoctlGetInodeFlags, 0x4C465547}, {kIoctlSetInodeFlags, 0x4C465553},
        {kIoctlSetFileTimes, 0x4D544653},  {kIoctlGetSecurity, 0x43455347},
        {kIoctlSetAppendMode, 0x494D4153}, {kIoctlUserIoctl, 0x434F4955},
        {kIoctlPositionalReader, 0x44455250}, {kIoctlAllocationMap, 0x4D434C41},
        {kIoctlSetDirectoryTimes, 0x454D5453}, {kIoctlBackup, 0x50554B42},
        {kIoctlRestore, 0x52545352},       {kIoctlGetSymLinkPolicy, 0x50595347},
        {kIoctlAllocationInfo, 0x49434C41}, {kIoctlReadAsync, 0x53414552},
        {kIoctlAdvise, 0x53564441},        {kIoctlSparseData, 0x54414453},
        {kIoctlSetFileData, 0x54444653},   {kIoctlSetFileDataMessage, 0x4D444653},
        {kIoctlWritePad, 0x44415057},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.tag, c.value) << std::hex << c.value;
    ioctl_request request{kIoctlWritePad};
    // Compares the first four bytes of the stored tag in memory with the four given characters,
    // which fixes the byte order the tag is kept in.
    EXPECT_EQ(std::memcmp(&request.tag, "WPAD", 4), 0);
}

}  // namespace
