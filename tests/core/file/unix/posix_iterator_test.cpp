// Local iterators: walking a directory, describing one path, the getters and
// their on-error values, and names that the code set cannot decode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/file/unix/posixsp.h"
#include "tests/core/file/unix/posix_test_support.h"

namespace {

using namespace PosixTesting;
using namespace Common::FileErrorCode;

std::int64_t Ms(const timespec& time) {
    // Converts to milliseconds, truncating: 5 s and 999999999 ns give 5000 + 999 = 5999.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

class PosixIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = LocalDir(temp_.path());
        // An ASSERT in SetUp stops the test when the directory cannot be opened.
        ASSERT_NE(dir_, nullptr);
    }

    // The full path of a name inside the temporary directory.
    std::string Full(const std::string& name) const { return temp_.At(name); }

    // Every entry of the directory by name, with its iterator's answers.
    struct Seen {
        std::uint32_t type;
        std::uint64_t size;
        std::uint32_t mode;
        bool hidden;
        std::string link_target;
        std::uint64_t inode;
    };
    // The iterator starts on the first entry, so the loop reads before it calls Next. A clean walk
    // ends with EndOfFile; any other error also stops the loop but fails the EXPECT.
    std::map<std::string, Seen> List() {
        std::map<std::string, Seen> seen;
        Owned<i_dir::iterator> walk(dir_->GetIterator());
        EXPECT_NE(walk, nullptr);
        if (walk == nullptr) return seen;
        for (; !walk->failed(); walk->Next()) {
            const std::string name = Narrow(walk->GetName());
            // A null target becomes "(none)", so entries without a link target can be compared as
            // text.
            const char16_t* target = walk->GetSymLinkTarget();
            seen[name] = Seen{walk->GetType(), walk->GetSize(), walk->GetMode(),
                              walk->IsHidden(), target != nullptr ? Narrow(target) : "(none)",
                              walk->GetInode()};
        }
        EXPECT_EQ(CodeOf(*walk), EndOfFile);
        return seen;
    }

    TempDir temp_;
    Owned<rio_dir> dir_;
};

TEST_F(PosixIteratorTest, ListsEveryKindOfEntry) {
    // Five entries of five kinds, with no "." or ".." expected among them.
    WriteFile(Full("file"), "abc");
    ASSERT_EQ(::mkdir(Full("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../elsewhere/file", Full("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Full("fifo").c_str(), 0600), 0);
    WriteFile(Full(".hidden"), "");

    const std::map<std::string, Seen> seen = List();
    ASSERT_EQ(seen.size(), 5u) << "no . and ..";
    EXPECT_EQ(seen.at("file").type, static_cast<std::uint32_t>(entry_regular));
    EXPECT_EQ(seen.at("file").size, 3u);
    EXPECT_EQ(seen.at("file").mode, StatOf(Full("file")).st_mode);
    EXPECT_EQ(seen.at("file").inode, StatOf(Full("file")).st_ino);
    EXPECT_EQ(seen.at("file").link_target, "(none)");
    EXPECT_FALSE(seen.at("file").hidden);
    EXPECT_EQ(seen.at("dir").type, static_cast<std::uint32_t>(entry_directory));
    EXPECT_EQ(seen.at("link").type, static_cast<std::uint32_t>(entry_symlink));
    EXPECT_EQ(seen.at("link").link_target, "../elsewhere/file") << "the stored text, not resolved";
    // "../elsewhere/file" is 3 + 9 + 1 + 4 = 17 characters, the size reported for the link itself.
    EXPECT_EQ(seen.at("link").size, 17u) << "the link itself, not its target";
    EXPECT_EQ(seen.at("fifo").type, static_cast<std::uint32_t>(entry_fifo));
    EXPECT_TRUE(seen.at(".hidden").hidden);
}

TEST_F(PosixIteratorTest, GettersAnswerTheEntrysStatus) {
    WriteFile(Full("file"), std::string(5000, 'x'));

    // A fresh iterator already stands on the only entry. Each getter is checked against stat of
    // the same path: allocated size is st_blocks × 512, times are in milliseconds, creation time
    // is 0 and the attributes are all ones.
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(CodeOf(*walk), 0u);
    const struct stat status = StatOf(Full("file"));
    EXPECT_EQ(walk->GetSize(), 5000u);
    EXPECT_EQ(walk->GetAllocatedSize(), static_cast<std::uint64_t>(status.st_blocks) * 512);
    EXPECT_EQ(walk->GetModificationTime(), Ms(status.st_mtim));
    EXPECT_EQ(walk->GetChangeTime(), Ms(status.st_ctim));
    EXPECT_EQ(walk->GetAccessTime(), Ms(status.st_atim));
    EXPECT_EQ(walk->GetCreationTime(), 0);
    EXPECT_EQ(walk->GetUid(), status.st_uid);
    EXPECT_EQ(walk->GetGid(), status.st_gid);
    EXPECT_EQ(walk->GetLinkCount(), status.st_nlink);
    EXPECT_EQ(walk->GetInode(), status.st_ino);
    // Major and minor device numbers are 0 for a regular file.
    EXPECT_EQ(walk->GetDeviceMajor(), 0u);
    EXPECT_EQ(walk->GetDeviceMinor(), 0u);
    EXPECT_EQ(walk->GetAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(CodeOf(*walk), 0u);
}

TEST_F(PosixIteratorTest, DeviceNumbersOfADevice) {
    // A major above 255 and a minor above 65535 check that both numbers come back whole.
    if (::mknod(Full("dev").c_str(), S_IFCHR | 0600, makedev(300, 70000)) != 0) {
        GTEST_SKIP() << "creating devices needs CAP_MKNOD";
    }
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetType(), static_cast<std::uint32_t>(entry_char_device));
    EXPECT_EQ(walk->GetDeviceMajor(), 300u);
    EXPECT_EQ(walk->GetDeviceMinor(), 70000u);
}

TEST_F(PosixIteratorTest, EndsAfterTheLastEntryAndStaysThere) {
    WriteFile(Full("only"), "");
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(Narrow(walk->GetName()), "only");
    // After the last entry Next stores EndOfFile with Next as the location. A second Next keeps
    // it, and the getters answer null, 0 and hidden.
    walk->Next();
    EXPECT_EQ(CodeOf(*walk), EndOfFile);
    EXPECT_STREQ(walk->last_error().Location().function, "Next");
    walk->Next();
    EXPECT_EQ(CodeOf(*walk), EndOfFile);
    EXPECT_EQ(walk->GetName(), nullptr);
    EXPECT_EQ(walk->GetIdentifier(), nullptr);
    EXPECT_EQ(walk->GetSize(), 0u);
    EXPECT_TRUE(walk->IsHidden());
}

// The getters' answers while the iterator holds an error.
void ExpectOnErrorValues(i_dir::iterator& entry) {
    EXPECT_EQ(entry.GetSize(), 0u);
    EXPECT_EQ(entry.GetAllocatedSize(), 0u);
    // Until an error is stored, GetType answers the type from the listing, as
    // EntryRemovedBeforeItIsDescribed shows first. With an error stored it answers entry_regular.
    EXPECT_EQ(entry.GetType(), static_cast<std::uint32_t>(entry_regular));
    EXPECT_EQ(entry.GetModificationTime(), 0);
    EXPECT_EQ(entry.GetChangeTime(), 0);
    EXPECT_EQ(entry.GetAccessTime(), 0);
    EXPECT_EQ(entry.GetMode(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetUid(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetGid(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetLinkCount(), 1u);
    EXPECT_EQ(entry.GetInode(), 0u);
    EXPECT_EQ(entry.GetDeviceMajor(), 0u);
    EXPECT_EQ(entry.GetDeviceMinor(), 0u);
    EXPECT_TRUE(entry.IsHidden());
    EXPECT_EQ(entry.GetSymLinkTarget(), nullptr);
}

TEST_F(PosixIteratorTest, EntryRemovedBeforeItIsDescribed) {
    // The directory is listed and then removed before any status is asked for.
    ASSERT_EQ(::mkdir(Full("gone").c_str(), 0755), 0);
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(Narrow(walk->GetName()), "gone");
    ASSERT_EQ(::rmdir(Full("gone").c_str()), 0);

    EXPECT_EQ(walk->GetType(), static_cast<std::uint32_t>(entry_directory))
        << "the listed type needs no system call";
    // GetSize is the first getter that needs the entry's status. Its failure stores NotFound with
    // the full path and makes every later getter answer its on-error value.
    EXPECT_EQ(walk->GetSize(), 0u);
    EXPECT_EQ(CodeOf(*walk), NotFound);
    EXPECT_STREQ(walk->last_error().GetString("path"), Full("gone").c_str());
    ExpectOnErrorValues(*walk);
    EXPECT_EQ(CodeOf(*walk), NotFound);
    EXPECT_EQ(Narrow(walk->GetName()), "gone") << "the name needs no status";

    // The error is sticky: the walk goes on once it is taken.
    walk->Next();
    EXPECT_EQ(CodeOf(*walk), NotFound);
    Common::Error::TakeError(walk->last_error());
    // After TakeError, Next moves on and, with no other entries left, ends with EndOfFile.
    walk->Next();
    EXPECT_EQ(CodeOf(*walk), EndOfFile);
}

TEST_F(PosixIteratorTest, SymLinkTargets) {
    WriteFile(Full("file"), "");
    ASSERT_EQ(::symlink("file", Full("link").c_str()), 0);
    // GetIterator with a name describes that one path. A regular file has no target; a link's text
    // is read once and the same pointer is returned on later calls.
    Owned<i_dir::iterator> file(dir_->GetIterator(u"file"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSymLinkTarget(), nullptr);
    Owned<i_dir::iterator> link(dir_->GetIterator(u"link"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetType(), static_cast<std::uint32_t>(entry_symlink));
    const char16_t* target = link->GetSymLinkTarget();
    EXPECT_EQ(Narrow(target), "file");
    EXPECT_EQ(link->GetSymLinkTarget(), target) << "read once per entry";
}

// A link that could not be read used to answer null once and then an empty
// text, as if it pointed nowhere.
TEST_F(PosixIteratorTest, UnreadableSymLinkTargetStaysUnknown) {
    // The link is removed after the iterator is made, so reading its target fails, and both calls
    // must answer null.
    ASSERT_EQ(::symlink("target", Full("link").c_str()), 0);
    Owned<i_dir::iterator> link(dir_->GetIterator(u"link"));
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(::unlink(Full("link").c_str()), 0);
    EXPECT_EQ(link->GetSymLinkTarget(), nullptr);
    EXPECT_EQ(link->GetSymLinkTarget(), nullptr);
}

TEST_F(PosixIteratorTest, SelfIteratorOfTheRoot) {
    Owned<rio_dir> root = LocalDir("/");
    // The root's self iterator names itself "/", is a directory, is not hidden, and stores
    // NotSupported on Next.
    Owned<i_dir::iterator> self(root->GetSelfIterator());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Narrow(self->GetName()), "/");
    EXPECT_EQ(self->GetType(), static_cast<std::uint32_t>(entry_directory));
    EXPECT_FALSE(self->IsHidden());
    self->Next();
    EXPECT_EQ(CodeOf(*self), NotSupported) << "it never moves";
}

TEST_F(PosixIteratorTest, SelfIteratorKeepsItsFirstStatus) {
    WriteFile(Full("file"), "abc");
    // The status is taken when the iterator is made, so after the file grows to 6 bytes it still
    // reports 3.
    Owned<i_dir::iterator> self(dir_->GetIterator(u"file"));
    ASSERT_NE(self, nullptr);
    WriteFile(Full("file"), "abcdef");
    EXPECT_EQ(self->GetSize(), 3u) << "described once, when made";
}

TEST_F(PosixIteratorTest, OpensTheListedSubdirectory) {
    ASSERT_EQ(::mkdir(Full("sub").c_str(), 0755), 0);
    WriteFile(Full("sub/inner"), "in");
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    // OpenDir opens the iterator's current entry, "sub", the only one there.
    Owned<rio_dir> sub(dir_->OpenDir(walk.get()));
    ASSERT_NE(sub, nullptr);
    Owned<i_dir::iterator> inner(sub->GetIterator());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Narrow(inner->GetName()), "inner");
    EXPECT_EQ(inner->GetSize(), 2u);
}

// Bytes that the code set cannot decode travel as private-use units and come
// back as the same bytes, so such entries can be listed and reopened.
TEST_F(PosixIteratorTest, NamesWithUndecodableBytes) {
    const std::string name = "bad\xff\xfe-name";
    WriteFile(Full(name), "odd");
    Owned<i_dir::iterator> walk(dir_->GetIterator());
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(CodeOf(*walk), 0u);
    const std::u16string wide = walk->GetName();
    // Undecodable in UTF-8 and ASCII; a single-byte code set may decode them.
    if (wide.size() > 3 && wide[3] != 0x00FF) {
        const std::u16string expected = {u'b', u'a', u'd', 0xF8FF, 0xF8FE, u'-', u'n', u'a', u'm', u'e'};
        EXPECT_EQ(wide, expected);
    }
    EXPECT_EQ(walk->GetSize(), 3u);

    std::uint64_t done = 0;
    char buffer[8];
    // Opening through the entry, through its identifier and through the returned name each reaches
    // the same 3-byte file. This shows that the private-use units convert back to the original
    // bytes.
    Owned<i_file> by_entry(dir_->OpenI(walk.get(), true));
    ASSERT_NE(by_entry, nullptr);
    by_entry->Read(buffer, sizeof(buffer), &done);
    EXPECT_EQ(std::string(buffer, done), "odd");

    Owned<file_identifier> id(walk->GetIdentifier());
    ASSERT_NE(id, nullptr);
    Owned<i_file> by_id(dir_->OpenI(id.get(), true));
    ASSERT_NE(by_id, nullptr);
    by_id->Read(buffer, sizeof(buffer), &done);
    EXPECT_EQ(std::string(buffer, done), "odd");
    Owned<i_dir::iterator> described(dir_->GetIterator(id.get()));
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->GetName(), wide);

    Owned<i_file> by_name(dir_->OpenI(wide.c_str(), true));
    ASSERT_NE(by_name, nullptr) << std::hex << CodeOf(*dir_);

    Owned<file_identifier> copy(id->Clone());
    // A cloned identifier compares equal to the one it came from, which CompareIdentifiers reports
    // as 0.
    EXPECT_EQ(dir_->CompareIdentifiers(id.get(), copy.get()), 0);
}

}  // namespace
