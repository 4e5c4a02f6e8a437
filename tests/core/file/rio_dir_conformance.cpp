/*
 * Runs one parameterised battery of conformance tests against whatever rio_dir the test parameter
 * builds, covering creation, reading and writing, removal, renaming, directories, walks,
 * identifiers, sticky errors, names, locks, permissions and truncation. Each test acts through
 * dir() and checks results two ways: through the directory's own calls, and through under_test_,
 * whose FileExists and DirectoryExists look at the medium by UTF-8 path. Where behaviour differs
 * between sides, the expected outcome comes from a field of differs(), either a flag or a per-side
 * code. Errors are compared as hex strings built by Hex, and most steps take the stored error with
 * Taken so the next check starts from success.
 */
#include "tests/core/file/rio_dir_conformance.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/include/file/file.h"
#include "core/include/file/ioctl.h"

namespace FileConformance {

namespace {

// Every bit set: what GetDriveSize must leave in all three outputs on a side that does not know
// the drive's size.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// The "PRED" record: the file's positional reader, answered.
struct PositionalReaderRecord : ioctl_request {
    // Filled in by the file's IOCTL when the tag asks for the positional reader; a
    // value-initialised record starts it null, so a blocked IOCTL shows as null.
    pread_file* reader;
};

// Turns an error code into the text the tests compare: 0 becomes "ok", anything else lowercase hex
// such as "0x4000e"; sixteen chars fit "0x", eight digits and the terminator.
std::string Hex(Common::ErrorCode code) {
    if (code == 0) return "ok";
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", code);
    return text;
}

// The code the object holds, left in it.
std::string Held(const file_object& object) { return Hex(object.last_error().Code()); }

// The code the object holds, taken out of it.
std::string Taken(file_object& object) { return Hex(Common::Error::TakeError(object.last_error()).Code()); }

// A null name prints as "(null)", so failure messages never dereference a null pointer; otherwise
// the UTF-16 text becomes UTF-8 for comparison with the expected strings.
std::string Utf8(const char16_t* text) {
    if (text == nullptr) return "(null)";
    std::string out;
    Common::Utf16ToUtf8(out, text);
    return out;
}

// Bytes of every value, NULs included, in no short period.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // 131 is odd, so each run of 256 bytes holds every byte value once; the i / 256 term shifts
    // each later run by one (byte 0 is 0, byte 1 is 131, byte 256 is 1), so a wrong chunk offset
    // shows as a mismatch.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// "same", or where two byte strings part.
std::string Compared(const std::string& actual, const std::string& expected) {
    // Walks the common prefix; at ends at the first differing index, or at the shorter size when
    // one string is a prefix of the other, so "abc" against "abcd" reports differ at 3.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    if (at == actual.size() && at == expected.size()) return "same";
    return "differ at " + std::to_string(at) + " (sizes " + std::to_string(actual.size()) + " and " +
           std::to_string(expected.size()) + ")";
}

std::string ReadAll(i_file& file) {
    std::string bytes;
    char buffer[4096];
    // The guard caps the loop at 100000 reads of 4096 bytes, so a file that never answers 0 cannot
    // hang the test.
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint64_t done = 0;
        file.Read(buffer, sizeof(buffer), &done);
        // Appended before the failure check, so a read that delivers some bytes and then reports
        // failure keeps what it delivered.
        bytes.append(buffer, done);
        // On failure the error is taken, which clears it from the file, and a marker such as
        // "[read 0x...]" is appended so the caller's comparison shows the code.
        if (file.failed()) return bytes + "[read " + Taken(file) + "]";
        // A read of 0 bytes with no error is the end of the data.
        if (done == 0) break;
    }
    return bytes;
}

// Writes the bytes in pieces of the sizes given (the rest in one piece).
bool WriteAll(o_file& file, const std::string& bytes, std::vector<std::size_t> pieces = {}) {
    std::size_t at = 0;
    // The whole length is added as a last piece and clipped by the min below to what remains: 5000
    // bytes with pieces {1, 999, 1023} are written as 1, 999, 1023 and then 2977.
    pieces.push_back(bytes.size());
    for (std::size_t piece : pieces) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        std::uint64_t done = 0;
        // An empty string still issues one Write of 0 bytes; at then equals the size and the loop
        // stops.
        file.Write(bytes.data() + at, size, &done);
        if (done != size || file.failed()) {
            // ADD_FAILURE records a non-fatal failure; returning false lets callers stop with
            // ASSERT_TRUE when they cannot go on.
            ADD_FAILURE() << "wrote " << done << " of " << size << ": " << Held(file);
            return false;
        }
        at += size;
        // Pieces left over once the bytes are used up are never written.
        if (at == bytes.size()) break;
    }
    return true;
}

}  // namespace

void RioDirConformanceTest::SetUp() {
    // The parameter builds a fresh directory for each test; a fatal failure in SetUp keeps the
    // test body from running.
    under_test_ = GetParam().make();
    ASSERT_NE(under_test_, nullptr) << "no directory to test";
}

// Destroys the directory under test at the end of each test.
void RioDirConformanceTest::TearDown() { under_test_.reset(); }

void RioDirConformanceTest::MakeFile(const char16_t* name, const std::string& bytes) {
    // false asks for no byte-range locking and nullptr passes no rights; the handle closes when
    // this helper returns, so later opens of the name meet no lock from it.
    std::unique_ptr<rio_file> file(dir().CreateIO(name, false, nullptr));
    // An ASSERT in a void helper ends only this helper; the calling test goes on with the fatal
    // failure recorded.
    ASSERT_NE(file, nullptr) << Utf8(name) << ": " << Taken(dir());
    if (!WriteAll(*file, bytes)) return;
    // Flushed before the check, so an error from committing the data lands in the file's stored
    // error.
    file->Flush();
    EXPECT_EQ(Taken(*file), "ok") << Utf8(name);
}

void RioDirConformanceTest::MakeDir(const char16_t* name) {
    dir().CreateDir(name, nullptr);
    ASSERT_EQ(Taken(dir()), "ok") << Utf8(name);
}

std::string RioDirConformanceTest::Contents(const char16_t* name) { return Contents(dir(), name); }

std::string RioDirConformanceTest::Contents(rio_dir& directory, const char16_t* name) {
    std::unique_ptr<i_file> file(directory.OpenI(name, false));
    // A failed open returns a marker holding the directory's code, taken out, so tests compare it
    // as a string, e.g. "[open 0x40011]" for a removed name.
    if (file == nullptr) return "[open " + Taken(directory) + "]";
    return ReadAll(*file);
}

// Files.

TEST_P(RioDirConformanceTest, CreatedFileReadsBackByteForByte) {
    // Several storage chunks' worth, written in pieces of odd sizes.
    const std::string bytes = Pattern(5000);
    {
        std::unique_ptr<rio_file> file(dir().CreateIO(u"data.bin", false, nullptr));
        ASSERT_NE(file, nullptr) << Taken(dir());
        EXPECT_EQ(Held(dir()), "ok");
        EXPECT_EQ(file->GetSize(), 0u);
        // The odd piece sizes make writes straddle storage chunks at unaligned offsets; the
        // remaining 2977 bytes go in one last write.
        ASSERT_TRUE(WriteAll(*file, bytes, {1, 999, 1023}));
        // SeekRelative(0) answers the current position, which after all the writes equals the byte
        // count.
        EXPECT_EQ(file->SeekRelative(0), bytes.size());
        file->Flush();
        EXPECT_EQ(Taken(*file), "ok");
        // The size is checked again after Flush, once the data is committed.
        EXPECT_EQ(file->GetSize(), bytes.size());
    }
    // Looks in the medium directly by UTF-8 path, after the handle closed at the end of the block
    // above.
    EXPECT_TRUE(under_test_->FileExists("data.bin"));
    EXPECT_EQ(Compared(Contents(u"data.bin"), bytes), "same");

    // Again through a read-write handle, from a position and from the start.
    std::unique_ptr<rio_file> again(dir().OpenIO(u"data.bin", false));
    ASSERT_NE(again, nullptr) << Taken(dir());
    EXPECT_EQ(again->GetSize(), bytes.size());
    EXPECT_EQ(again->Seek(1234), 1234u);
    char piece[10];
    std::uint64_t done = 0;
    again->Read(piece, sizeof(piece), &done);
    EXPECT_EQ(std::string(piece, done), bytes.substr(1234, 10));
    // 1234 plus the 10 bytes read.
    EXPECT_EQ(again->SeekRelative(0), 1244u);
    EXPECT_EQ(again->Rewind(), 0u);
    // ReadAll drains from 0 to the end, leaving the position at the end for the read below.
    EXPECT_EQ(Compared(ReadAll(*again), bytes), "same");
    // At the end a read answers 0 bytes and no error.
    again->Read(piece, sizeof(piece), &done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Taken(*again), "ok");

    // The output face of a creation.
    {
        // CreateO gives an output-only handle; its content is checked below through a fresh
        // reading open.
        std::unique_ptr<o_file> out(dir().CreateO(u"other", false, nullptr));
        ASSERT_NE(out, nullptr) << Taken(dir());
        ASSERT_TRUE(WriteAll(*out, bytes.substr(0, 100)));
        out->Flush();
        EXPECT_EQ(Taken(*out), "ok");
    }
    EXPECT_EQ(Compared(Contents(u"other"), bytes.substr(0, 100)), "same");
}

TEST_P(RioDirConformanceTest, OpeningAMissingNameFailsWithNotFound) {
    MakeDir(u"d");
    // Each open is wrapped in a lambda returning the common file_object base, so one loop can run
    // them all and own the result.
    const std::vector<std::pair<const char*, std::function<file_object*()>>> opens = {
        {"OpenI", [&] { return dir().OpenI(u"missing", false); }},
        {"OpenI ranges", [&] { return dir().OpenI(u"missing", true); }},
        {"OpenIO", [&] { return dir().OpenIO(u"missing", false); }},
        {"OpenO", [&] { return dir().OpenO(u"missing", false); }},
        {"OpenI in a directory", [&] { return dir().OpenI(u"d/missing", false); }},
        {"OpenIO below a missing directory", [&] { return dir().OpenIO(u"nowhere/missing", false); }},
    };
    for (const auto& open : opens) {
        std::unique_ptr<file_object> file(open.second());
        EXPECT_EQ(file, nullptr) << open.first;
        // Taking the error after each open keeps one open's code from being read as the next
        // one's.
        EXPECT_EQ(Taken(dir()), "0x40011") << open.first;
    }
    // A single-entry iterator by name fails the same way as an open.
    std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(u"missing"));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40011");
    // FileExists checks the medium, so this catches an open that created the name as a side
    // effect.
    EXPECT_FALSE(under_test_->FileExists("missing")) << "an open makes nothing";
}

// Both sides empty an existing file that is created again: the local one
// truncates it, the store rewrites the object empty at the open.
TEST_P(RioDirConformanceTest, CreatingOverAnExistingFileEmptiesIt) {
    MakeFile(u"f", "old contents");
    {
        std::unique_ptr<rio_file> file(dir().CreateIO(u"f", false, nullptr));
        ASSERT_NE(file, nullptr) << Taken(dir());
        EXPECT_EQ(file->GetSize(), 0u) << "emptied at the open";
        ASSERT_TRUE(WriteAll(*file, "new"));
        file->Flush();
        EXPECT_EQ(Taken(*file), "ok");
    }
    // Only "new" remains; nothing of the 12 old bytes survives past the 3 written.
    EXPECT_EQ(Contents(u"f"), "new");
}

// What a handle reads of its own writes before and after its Flush.
TEST_P(RioDirConformanceTest, HandleReadsBackItsOwnWrites) {
    const std::string bytes = Pattern(5000);
    std::unique_ptr<rio_file> file(dir().CreateIO(u"f", false, nullptr));
    ASSERT_NE(file, nullptr) << Taken(dir());
    // Within the first chunk's worth: read back on both sides.
    ASSERT_TRUE(WriteAll(*file, bytes.substr(0, 10)));
    EXPECT_EQ(file->Rewind(), 0u);
    char buffer[16];
    std::uint64_t done = 0;
    // A 16-byte buffer for 10 bytes: done must come back as 10, stopping at the data the handle
    // wrote.
    file->Read(buffer, sizeof(buffer), &done);
    EXPECT_EQ(std::string(buffer, done), bytes.substr(0, 10));
    EXPECT_EQ(Taken(*file), "ok");

    // Over several chunks, before the flush.
    EXPECT_EQ(file->SeekEnd(0), 10u);
    ASSERT_TRUE(WriteAll(*file, bytes.substr(10)));
    // The handle's size counts unflushed writes on both sides; only the read-back differs below.
    EXPECT_EQ(file->GetSize(), bytes.size());
    EXPECT_EQ(file->Rewind(), 0u);
    const std::string before = ReadAll(*file);
    if (differs().reads_back_unflushed_data) {
        EXPECT_EQ(Compared(before, bytes), "same");
    } else {
        // The read ends early, without an error, at the committed size.
        EXPECT_LT(before.size(), bytes.size());
        // Whatever came back must be a prefix of the data: a short read passes, wrong bytes do
        // not.
        EXPECT_EQ(Compared(before, bytes.substr(0, before.size())), "same");
    }
    EXPECT_EQ(Taken(*file), "ok");

    file->Flush();
    EXPECT_EQ(Taken(*file), "ok");
    EXPECT_EQ(file->Rewind(), 0u);
    // After the flush every byte reads back on both sides.
    EXPECT_EQ(Compared(ReadAll(*file), bytes), "same") << "after the flush";
}

// A directory's name opens no file for writing; for reading the local one
// opens, and its reads fail.
TEST_P(RioDirConformanceTest, DirectoryNameOpenedAsAFile) {
    MakeDir(u"d");
    std::unique_ptr<i_file> reader(dir().OpenI(u"d", false));
    // open_directory_to_read is 0 where the open succeeds, and otherwise the code dir() then
    // holds.
    EXPECT_EQ(reader == nullptr, differs().open_directory_to_read != 0);
    EXPECT_EQ(Taken(dir()), Hex(differs().open_directory_to_read));
    if (reader != nullptr) {
        char buffer[4];
        // done starts at 99, so the check proves Read wrote 0 rather than leaving it alone.
        std::uint64_t done = 99;
        reader->Read(buffer, sizeof(buffer), &done);
        EXPECT_EQ(done, 0u);
        // The failed read stays in the file, not in the directory.
        EXPECT_EQ(Held(dir()), "ok");
        EXPECT_EQ(Held(*reader), Hex(differs().directory_read));
        // A second read while the error stands fails with the same code, which is then taken,
        // leaving the reader at success.
        reader->Read(buffer, sizeof(buffer), &done);
        EXPECT_EQ(Taken(*reader), Hex(differs().directory_read));
        EXPECT_EQ(Held(*reader), "ok");
    }
    reader.reset();
    std::unique_ptr<rio_file> writer(dir().OpenIO(u"d", false));
    EXPECT_EQ(writer, nullptr);
    // The refusal of a writing open on a directory name is a per-side code from differs().
    EXPECT_EQ(Taken(dir()), Hex(differs().open_directory_to_write));
    EXPECT_TRUE(under_test_->DirectoryExists("d"));
    // The directory was not turned into, or shadowed by, a file.
    EXPECT_FALSE(under_test_->FileExists("d"));
}

// Removal.

TEST_P(RioDirConformanceTest, RemovedFileCannotBeOpenedAndRemovingItAgainFails) {
    MakeFile(u"f", "x");
    MakeDir(u"d");
    dir().Remove(u"f");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_FALSE(under_test_->FileExists("f"));
    // Contents reports the failed open as a marker with the code a missing name gives.
    EXPECT_EQ(Contents(u"f"), "[open 0x40011]");
    std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(u"f"));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40011");

    // Removing again must fail, not quietly succeed on an absent name.
    dir().Remove(u"f");
    EXPECT_EQ(Taken(dir()), "0x40011") << "removal of a missing file";

    // A directory's name names no file to remove.
    dir().Remove(u"d");
    // Remove is for files; the refusal on a directory name is per side, and the directory must
    // remain.
    EXPECT_EQ(Taken(dir()), Hex(differs().remove_directory));
    EXPECT_TRUE(under_test_->DirectoryExists("d"));
}

// Removal while a handle is open: the local file lives on behind its
// descriptor; the stored file's objects are gone, and the size it read at the
// open reads as zeros.
TEST_P(RioDirConformanceTest, ReadingAFileRemovedWhileOpen) {
    MakeFile(u"f", "still here");
    std::unique_ptr<i_file> reader(dir().OpenI(u"f", false));
    ASSERT_NE(reader, nullptr) << Taken(dir());
    dir().Remove(u"f");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_FALSE(under_test_->FileExists("f"));
    // Where open files do not survive removal, the reader still reports the 10-byte size it read
    // at the open and those bytes come back as zeros; 10 is the length of "still here".
    EXPECT_EQ(ReadAll(*reader), differs().open_files_survive_removal ? "still here" : std::string(10, '\0'));
    // Either way the read ends without an error.
    EXPECT_EQ(Taken(*reader), "ok");
}

// Renaming.

TEST_P(RioDirConformanceTest, RenameMovesAFileOntoANewName) {
    MakeFile(u"a", "alpha");
    dir().Rename(u"a", u"b");
    EXPECT_EQ(Taken(dir()), "ok");
    // The old name now gives the missing-name marker.
    EXPECT_EQ(Contents(u"a"), "[open 0x40011]");
    EXPECT_EQ(Contents(u"b"), "alpha");
    EXPECT_FALSE(under_test_->FileExists("a"));
    EXPECT_TRUE(under_test_->FileExists("b"));

    // Into a sub-directory.
    MakeDir(u"sub");
    // A target path may contain a separator and land in a sub-directory relative to dir().
    dir().Rename(u"b", u"sub/c");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_EQ(Contents(u"sub/c"), "alpha");
    EXPECT_FALSE(under_test_->FileExists("b"));
}

TEST_P(RioDirConformanceTest, RenameOntoAnExistingNameReplacesItsContents) {
    MakeFile(u"a", "alpha");
    // The target is the longer file, so an overwrite in place without truncation would leave its
    // tail behind.
    MakeFile(u"b", "bravo, the longer one");
    dir().Rename(u"a", u"b");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_EQ(Contents(u"b"), "alpha");
    EXPECT_EQ(Contents(u"a"), "[open 0x40011]");

    // The walk shows the one name left, with the moved file's size.
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    EXPECT_EQ(Utf8(walk->GetName()), "b");
    // 5 is the length of "alpha", the moved file's size, not the replaced file's 21.
    EXPECT_EQ(walk->GetSize(), 5u);
    walk->Next();
    // Next past the only entry leaves the code that ends a walk.
    EXPECT_EQ(Held(*walk), "0x40002");
}

TEST_P(RioDirConformanceTest, RenameOfAMissingEntryOntoItselfAndOfADirectory) {
    dir().Rename(u"missing", u"x");
    EXPECT_EQ(Taken(dir()), "0x40011");
    // A failed rename creates nothing under the target name.
    EXPECT_FALSE(under_test_->FileExists("x"));

    MakeFile(u"f", "same");
    // Renaming onto itself, by the same name and by a path through ".", gives a per-side code and
    // leaves the contents intact.
    for (const char16_t* target : {u"f", u"./f"}) {
        dir().Rename(u"f", target);
        EXPECT_EQ(Taken(dir()), Hex(differs().rename_onto_itself)) << Utf8(target);
        EXPECT_EQ(Contents(u"f"), "same") << Utf8(target);
    }

    MakeDir(u"d");
    MakeFile(u"d/inner", "in");
    // Renaming a directory that holds a file: success on one side moves it with its contents, the
    // refusal on the other leaves everything where it was.
    dir().Rename(u"d", u"e");
    EXPECT_EQ(Taken(dir()), Hex(differs().rename_directory));
    // rename_directory is 0 exactly where the rename succeeds; moved picks which path must exist
    // and where inner is read from.
    const bool moved = differs().rename_directory == 0;
    EXPECT_EQ(under_test_->DirectoryExists("e"), moved);
    EXPECT_EQ(under_test_->DirectoryExists("d"), !moved);
    EXPECT_EQ(Contents(moved ? u"e/inner" : u"d/inner"), "in");
}

// Directories.

TEST_P(RioDirConformanceTest, DirectoriesNestAndGoOnlyWhenEmpty) {
    MakeDir(u"a");
    MakeDir(u"a/b");
    EXPECT_TRUE(under_test_->DirectoryExists("a"));
    EXPECT_TRUE(under_test_->DirectoryExists("a/b"));
    // Making an existing directory again gives a per-side code, possibly 0, and must not drop what
    // it held.
    dir().CreateDir(u"a", nullptr);
    EXPECT_EQ(Taken(dir()), Hex(differs().mkdir_existing)) << "made again";
    EXPECT_TRUE(under_test_->DirectoryExists("a/b")) << "and kept what it held";

    // Holding a directory, or a file: not empty.
    dir().RemoveDir(u"a");
    // A directory holding only a sub-directory counts as not empty.
    EXPECT_EQ(Taken(dir()), Hex(differs().rmdir_not_empty));
    EXPECT_TRUE(under_test_->DirectoryExists("a/b"));
    MakeDir(u"c");
    MakeFile(u"c/f", "f");
    // So does one holding only a file; the file must survive the refused removal.
    dir().RemoveDir(u"c");
    EXPECT_EQ(Taken(dir()), Hex(differs().rmdir_not_empty));
    EXPECT_EQ(Contents(u"c/f"), "f");

    // Emptied from the bottom up.
    dir().RemoveDir(u"a/b");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_FALSE(under_test_->DirectoryExists("a/b"));
    dir().RemoveDir(u"a");
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_FALSE(under_test_->DirectoryExists("a"));
    // After removal a single-entry iterator by the name fails with the missing-name code.
    std::unique_ptr<i_dir::iterator> gone(dir().GetIterator(u"a"));
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40011");
    dir().RemoveDir(u"a");
    EXPECT_EQ(Taken(dir()), Hex(differs().rmdir_missing)) << "removed twice";

    // A directory whose parent is missing; a file never is.
    dir().CreateDir(u"x/y", nullptr);
    // A directory under a missing parent gives a per-side code, and the directory exists only
    // where that code is 0.
    EXPECT_EQ(Taken(dir()), Hex(differs().mkdir_missing_parent));
    EXPECT_EQ(under_test_->DirectoryExists("x/y"), differs().mkdir_missing_parent == 0);
    // A file under a missing directory fails with the missing-name code on each side, and nothing
    // appears in the medium.
    std::unique_ptr<rio_file> file(dir().CreateIO(u"p/f", false, nullptr));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40011");
    EXPECT_FALSE(under_test_->FileExists("p/f"));
}

TEST_P(RioDirConformanceTest, OpenDirAndOpenParentOf) {
    MakeDir(u"d");
    MakeDir(u"d/e");
    MakeFile(u"d/e/f", "deep");
    // A null full path becomes "(null)", whose last character is not '/', so the assertion below
    // fails instead of crashing.
    const std::u16string top = dir().GetFullPath() != nullptr ? dir().GetFullPath() : u"(null)";
    // The full path ends with a separator, so child paths are built by plain appending, as in top
    // + "d/".
    ASSERT_EQ(top.back(), u'/');

    std::unique_ptr<rio_dir> d(dir().OpenDir(u"d"));
    ASSERT_NE(d, nullptr) << Taken(dir());
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_EQ(Utf8(d->GetFullPath()), Utf8((top + u"d/").c_str()));
    // CompareDir answers 0 for the same directory, 1 when the argument lies inside this one and 2
    // when this one lies inside the argument.
    EXPECT_EQ(dir().CompareDir(&dir()), 0u);
    EXPECT_EQ(dir().CompareDir(d.get()), 1u) << "d lies inside";
    EXPECT_EQ(d->CompareDir(&dir()), 2u);

    // The parent of a relative path, and the path moved to its last part.
    const char16_t* const deep = u"d/e/f";
    const char16_t* path = deep;
    // OpenParentOf takes the path by reference, opens the directory named before the last
    // separator and moves the pointer past it: "d/e/f" leaves path at deep + 4, pointing at "f".
    std::unique_ptr<rio_dir> parent(dir().OpenParentOf(path));
    ASSERT_NE(parent, nullptr) << Taken(dir());
    EXPECT_EQ(path, deep + 4);
    EXPECT_EQ(Utf8(parent->GetFullPath()), Utf8((top + u"d/e/").c_str()));
    // The moved pointer resolves inside the returned parent.
    EXPECT_EQ(Contents(*parent, path), "deep");
    // Without a separator: this directory, the path unchanged.
    const char16_t* const leaf = u"f";
    path = leaf;
    std::unique_ptr<rio_dir> same(dir().OpenParentOf(path));
    ASSERT_NE(same, nullptr) << Taken(dir());
    EXPECT_EQ(path, leaf);
    EXPECT_EQ(dir().CompareDir(same.get()), 0u);

    // A ".." segment is resolved: d/e/.. is the same directory as d.
    std::unique_ptr<rio_dir> back(dir().OpenDir(u"d/e/.."));
    ASSERT_NE(back, nullptr) << Taken(dir());
    EXPECT_EQ(d->CompareDir(back.get()), 0u);
    std::unique_ptr<rio_dir> self(dir().OpenSelf());
    ASSERT_NE(self, nullptr) << Taken(dir());
    EXPECT_EQ(dir().CompareDir(self.get()), 0u);

    // By an entry and by its identifier.
    std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(u"d"));
    ASSERT_NE(entry, nullptr) << Taken(dir());
    // A directory can also be opened from an iterator standing on its entry, and from the
    // identifier that entry gives.
    std::unique_ptr<rio_dir> by_entry(dir().OpenDir(entry.get()));
    ASSERT_NE(by_entry, nullptr) << Taken(dir());
    EXPECT_EQ(d->CompareDir(by_entry.get()), 0u);
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    ASSERT_NE(id, nullptr);
    std::unique_ptr<rio_dir> by_id(dir().OpenDir(id.get()));
    ASSERT_NE(by_id, nullptr) << Taken(dir());
    EXPECT_EQ(d->CompareDir(by_id.get()), 0u);
    // The directory opened by identifier resolves relative paths below it.
    EXPECT_EQ(Contents(*by_id, u"e/f"), "deep");

    // Opening checks nothing; the absence shows when it is listed.
    std::unique_ptr<rio_dir> missing(dir().OpenDir(u"missing"));
    ASSERT_NE(missing, nullptr) << Taken(dir());
    EXPECT_EQ(Taken(dir()), "ok");
    std::unique_ptr<i_dir::iterator> walk(missing->GetIterator());
    EXPECT_EQ(walk, nullptr);
    // The missing-name code is stored in the missing directory's handle, not in dir().
    EXPECT_EQ(Taken(*missing), "0x40011");
}

TEST_P(RioDirConformanceTest, DirectoryTypeSeparatorsAndDriveSize) {
    EXPECT_EQ(dir().GetDirType(), differs().dir_type);
    // Both sides use '/' and do not treat a backslash as a separator, which lets the later names
    // test use a backslash as plain name text.
    EXPECT_EQ(dir().GetSeparator(), u'/');
    EXPECT_TRUE(dir().IsSeparator(u'/'));
    EXPECT_FALSE(dir().IsSeparator(u'\\'));
    // Outputs start at 1, so the refusal branch proves GetDriveSize set all three to all ones
    // instead of leaving them.
    std::uint64_t total = 1;
    std::uint64_t free = 1;
    std::uint64_t available = 1;
    dir().GetDriveSize(&total, &free, &available);
    if (differs().knows_drive_size) {
        EXPECT_EQ(Taken(dir()), "ok");
        EXPECT_GT(total, 0u);
        EXPECT_LE(free, total);
        EXPECT_LE(available, total);
    } else {
        EXPECT_EQ(Taken(dir()), Hex(differs().drive_size_refusal));
        EXPECT_EQ(total, kAllOnes);
        EXPECT_EQ(free, kAllOnes);
        EXPECT_EQ(available, kAllOnes);
    }
}

// Walks.

TEST_P(RioDirConformanceTest, WalkShowsEveryEntryOnceWithItsKindAndSize) {
    // Sizes 0, 3 and 5000 cover an empty file, a small one and the multi-chunk pattern used above.
    MakeFile(u"empty", "");
    MakeFile(u"small", "abc");
    MakeFile(u"large", Pattern(5000));
    MakeDir(u"d");
    MakeDir(u"e");
    // e/inner only makes e non-empty: the walk is not recursive, so inner is absent from the
    // expected map.
    MakeFile(u"e/inner", "in");

    // Taken after the files were written, so their times lie just before it; the check allows
    // 600000 ms, ten minutes either way.
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    EXPECT_EQ(Taken(dir()), "ok");
    std::map<std::string, std::string> seen;
    std::set<std::uint64_t> inodes;
    // The guard bounds the loop at 100 entries in case the walk never reaches its end.
    for (int guard = 0; !walk->failed() && guard < 100; ++guard) {
        const std::string name = Utf8(walk->GetName());
        // Objects of the store are described before the walk shows them:
        // no entry reaches the caller as not yet read.
        const std::uint32_t type = walk->GetType();
        // Kind strings carry the size for files only, so one map comparison checks names, kinds
        // and sizes together; unknown types print their number.
        std::string kind = type == entry_directory ? "dir"
                           : type == entry_regular ? "file " + std::to_string(walk->GetSize())
                                                   : "type " + std::to_string(type);
        if (type == entry_regular) {
            // Milliseconds since 1970, written moments ago.
            EXPECT_NEAR(static_cast<double>(walk->GetModificationTime()), static_cast<double>(now_ms), 600000.0)
                << name;
        }
        if (differs().entries_have_inodes) {
            // insert's second is false on a repeat, so entries sharing an inode fail here.
            EXPECT_TRUE(inodes.insert(walk->GetInode()).second) << name << " shares its inode";
            EXPECT_NE(walk->GetInode(), 0u) << name;
        } else {
            EXPECT_EQ(walk->GetInode(), 0u) << name;
        }
        // emplace keeps the first kind for a name and reports a repeat as a second visit.
        EXPECT_TRUE(seen.emplace(name, kind).second) << name << " seen twice";
        walk->Next();
    }
    EXPECT_EQ(Held(*walk), "0x40002");
    walk->Next();
    // Next at the end must neither move past it nor change the code.
    EXPECT_EQ(Held(*walk), "0x40002") << "the end stays";
    // std::map sorts by name, so the order of the walk does not matter.
    const std::map<std::string, std::string> expected = {
        {"d", "dir"}, {"e", "dir"}, {"empty", "file 0"}, {"large", "file 5000"}, {"small", "file 3"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Held(dir()), "ok") << "a walk's end is no error of the directory";
    // Past the end there is no entry to name or open.
    std::unique_ptr<file_identifier> no_id(walk->GetIdentifier());
    EXPECT_EQ(no_id, nullptr);
    // Opening through a finished iterator fails with a code of its own, stored in dir().
    std::unique_ptr<i_file> no_file(dir().OpenI(walk.get(), false));
    EXPECT_EQ(no_file, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40007");

    std::unique_ptr<rio_dir> e(dir().OpenDir(u"e"));
    ASSERT_NE(e, nullptr) << Taken(dir());
    // The sub-directory's walk shows its one file and then ends.
    std::unique_ptr<i_dir::iterator> inside(e->GetIterator());
    ASSERT_NE(inside, nullptr) << Taken(*e);
    EXPECT_EQ(Utf8(inside->GetName()), "inner");
    EXPECT_EQ(inside->GetType(), static_cast<std::uint32_t>(entry_regular));
    EXPECT_EQ(inside->GetSize(), 2u);
    inside->Next();
    EXPECT_EQ(Held(*inside), "0x40002");
}

TEST_P(RioDirConformanceTest, EntryRemovedWhileTheWalkStandsOnIt) {
    MakeFile(u"f", "12345");
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    // The walk stands on f, the only entry.
    ASSERT_EQ(Utf8(walk->GetName()), "f");
    dir().Remove(u"f");
    ASSERT_EQ(Taken(dir()), "ok");
    // Where iterators reread their entry, asking the size after removal answers 0 and stores the
    // missing-name code; otherwise the entry keeps what it had when the walk reached it.
    if (differs().iterators_reread_entries) {
        EXPECT_EQ(walk->GetSize(), 0u);
        EXPECT_EQ(Taken(*walk), "0x40011");
    } else {
        EXPECT_EQ(walk->GetSize(), 5u);
        EXPECT_EQ(walk->GetType(), static_cast<std::uint32_t>(entry_regular));
        EXPECT_EQ(Held(*walk), "ok");
    }
    // Either way the entry no longer opens.
    std::unique_ptr<i_file> file(dir().OpenI(walk.get(), false));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Taken(dir()), "0x40011");
    // Next still takes the walk to its end.
    walk->Next();
    EXPECT_EQ(Held(*walk), "0x40002");
}

TEST_P(RioDirConformanceTest, EmptyDirectoryIteratorIsAtItsEndAtOnce) {
    {
        // A fresh directory under test starts empty, so its walk is already at the end, and
        // building that walk is no error of the directory.
        std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
        ASSERT_NE(walk, nullptr) << Taken(dir());
        EXPECT_EQ(Held(*walk), "0x40002");
        EXPECT_EQ(Taken(dir()), "ok");
    }
    // A new sub-directory, and one whose only file was removed.
    MakeDir(u"new");
    MakeDir(u"emptied");
    // emptied once held a file, so its walk must show no leftover of the removed entry.
    MakeFile(u"emptied/f", "f");
    dir().Remove(u"emptied/f");
    ASSERT_EQ(Taken(dir()), "ok");
    for (const char16_t* name : {u"new", u"emptied"}) {
        std::unique_ptr<rio_dir> sub(dir().OpenDir(name));
        ASSERT_NE(sub, nullptr) << Taken(dir());
        std::unique_ptr<i_dir::iterator> walk(sub->GetIterator());
        ASSERT_NE(walk, nullptr) << Utf8(name) << ": " << Taken(*sub);
        EXPECT_EQ(Held(*walk), "0x40002") << Utf8(name);
        // Starting an empty walk leaves the sub-directory itself at success.
        EXPECT_EQ(Taken(*sub), "ok") << Utf8(name);
    }
}

// Iterators and identifiers.

TEST_P(RioDirConformanceTest, EntriesOpenByIteratorAndByIdentifier) {
    const std::map<std::string, std::string> files = {{"f", "file f"}, {"g", "file g"}};
    MakeFile(u"f", "file f");
    MakeFile(u"g", "file g");

    std::map<std::string, std::unique_ptr<file_identifier>> ids;
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    for (int guard = 0; !walk->failed() && guard < 10; ++guard) {
        const std::string name = Utf8(walk->GetName());
        // at throws for a name not in files, so an unexpected entry fails the test.
        const std::string& expected = files.at(name);
        // One handle at a time: a whole-file lock may exclude the next.
        {
            std::unique_ptr<i_file> file(dir().OpenI(walk.get(), false));
            ASSERT_NE(file, nullptr) << name << ": " << Taken(dir());
            EXPECT_EQ(ReadAll(*file), expected);
        }
        {
            std::unique_ptr<rio_file> file(dir().OpenIO(walk.get(), false));
            ASSERT_NE(file, nullptr) << name << ": " << Taken(dir());
            EXPECT_EQ(ReadAll(*file), expected);
        }
        // The identifier is taken while the walk stands on the entry, then kept in ids past Next
        // for the comparisons below.
        std::unique_ptr<file_identifier> id(walk->GetIdentifier());
        ASSERT_NE(id, nullptr) << name;
        {
            std::unique_ptr<i_file> file(dir().OpenI(id.get(), false));
            ASSERT_NE(file, nullptr) << name << ": " << Taken(dir());
            EXPECT_EQ(ReadAll(*file), expected);
        }
        {
            std::unique_ptr<rio_file> file(dir().OpenIO(id.get(), false));
            ASSERT_NE(file, nullptr) << name << ": " << Taken(dir());
            EXPECT_EQ(ReadAll(*file), expected);
        }
        ids[name] = std::move(id);
        walk->Next();
    }
    EXPECT_EQ(Held(*walk), "0x40002");
    ASSERT_EQ(ids.size(), 2u);

    // The same entry reached another way; other entries differ.
    std::unique_ptr<i_dir::iterator> single(dir().GetIterator(u"f"));
    ASSERT_NE(single, nullptr) << Taken(dir());
    std::unique_ptr<file_identifier> f_again(single->GetIdentifier());
    ASSERT_NE(f_again, nullptr);
    // CompareIdentifiers answers 0 for the same entry whether its identifier came from the full
    // walk or from a single-entry iterator.
    EXPECT_EQ(dir().CompareIdentifiers(ids["f"].get(), f_again.get()), 0);
    EXPECT_NE(dir().CompareIdentifiers(ids["f"].get(), ids["g"].get()), 0);
    // A clone compares equal to its source.
    std::unique_ptr<file_identifier> clone(ids["g"]->Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(dir().CompareIdentifiers(ids["g"].get(), clone.get()), 0);

    // An identifier describes its entry.
    std::unique_ptr<i_dir::iterator> described(dir().GetIterator(clone.get()));
    ASSERT_NE(described, nullptr) << Taken(dir());
    EXPECT_EQ(Utf8(described->GetName()), "g");
    EXPECT_EQ(described->GetType(), static_cast<std::uint32_t>(entry_regular));
    EXPECT_EQ(described->GetSize(), 6u);

    // The output face by identifier, written at the end.
    {
        // OpenO by identifier returns a writing handle; SeekEnd(0) answers 6, the length of "file
        // f", so "+" is appended.
        std::unique_ptr<ro_file> out(dir().OpenO(ids["f"].get(), false));
        ASSERT_NE(out, nullptr) << Taken(dir());
        EXPECT_EQ(out->SeekEnd(0), 6u);
        ASSERT_TRUE(WriteAll(*out, "+"));
        out->Flush();
        EXPECT_EQ(Taken(*out), "ok");
    }
    // The single-entry iterator built before the append still opens f, which now reads "file f+".
    std::unique_ptr<i_file> via_single(dir().OpenI(single.get(), false));
    ASSERT_NE(via_single, nullptr) << Taken(dir());
    EXPECT_EQ(ReadAll(*via_single), "file f+");
}

// A local identifier holds the entry's name, resolved in the directory it is
// given to; a stored one holds the entry's full path.
TEST_P(RioDirConformanceTest, IdentifiersGivenToAnotherDirectory) {
    MakeFile(u"f", "outer");
    MakeDir(u"sub");
    MakeFile(u"sub/f", "inner");

    std::unique_ptr<rio_dir> sub(dir().OpenDir(u"sub"));
    ASSERT_NE(sub, nullptr) << Taken(dir());
    std::unique_ptr<i_dir::iterator> walk(sub->GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(*sub);
    ASSERT_EQ(Utf8(walk->GetName()), "f");
    // The identifier of sub's f, taken from a walk of sub.
    std::unique_ptr<file_identifier> inner(walk->GetIdentifier());
    ASSERT_NE(inner, nullptr);
    std::unique_ptr<i_dir::iterator> outer_entry(dir().GetIterator(u"f"));
    ASSERT_NE(outer_entry, nullptr) << Taken(dir());
    std::unique_ptr<file_identifier> outer(outer_entry->GetIdentifier());
    ASSERT_NE(outer, nullptr);

    const bool full_paths = differs().identifiers_hold_full_paths;
    // The identifier from sub is handed to dir(): with full paths it reaches sub/f, otherwise its
    // name f resolves in dir() to the outer file.
    std::unique_ptr<i_file> file(dir().OpenI(inner.get(), false));
    ASSERT_NE(file, nullptr) << Taken(dir());
    EXPECT_EQ(ReadAll(*file), full_paths ? "inner" : "outer");
    // Both identifiers name f, so they compare equal only where they hold names rather than full
    // paths.
    EXPECT_EQ(dir().CompareIdentifiers(inner.get(), outer.get()) == 0, !full_paths);
}

TEST_P(RioDirConformanceTest, SingleEntryIteratorsDescribeTheirEntry) {
    MakeFile(u"f", "12345");
    MakeDir(u"d");
    MakeFile(u"d/inner", "in");
    struct Case {
        const char16_t* name;
        const char* leaf;
        std::uint32_t type;
        std::uint64_t size;  // files only
    };
    // A file, a directory and a file below a sub-directory; leaf is what GetName must answer,
    // without the directory part.
    for (const Case& c : {Case{u"f", "f", entry_regular, 5}, Case{u"d", "d", entry_directory, 0},
                          Case{u"d/inner", "inner", entry_regular, 2}}) {
        std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(c.name));
        ASSERT_NE(entry, nullptr) << c.leaf << ": " << Taken(dir());
        EXPECT_EQ(Held(*entry), "ok") << c.leaf;
        EXPECT_EQ(Utf8(entry->GetName()), c.leaf);
        EXPECT_EQ(entry->GetType(), c.type) << c.leaf;
        if (c.type == entry_regular) {
            EXPECT_EQ(entry->GetSize(), c.size) << c.leaf;
        }
        entry->Next();
        // After Next a single-entry iterator holds a per-side code, one entry being all it has.
        EXPECT_EQ(Held(*entry), Hex(differs().single_entry_next)) << c.leaf << ": one entry only";
    }

    // A directory describes itself as its parent shows it.
    std::unique_ptr<rio_dir> d(dir().OpenDir(u"d"));
    ASSERT_NE(d, nullptr) << Taken(dir());
    std::unique_ptr<i_dir::iterator> self(d->GetSelfIterator());
    ASSERT_NE(self, nullptr) << Taken(*d);
    EXPECT_EQ(Taken(*d), "ok");
    EXPECT_EQ(Utf8(self->GetName()), "d");
    EXPECT_EQ(self->GetType(), static_cast<std::uint32_t>(entry_directory));
    self->Next();
    EXPECT_EQ(Held(*self), Hex(differs().single_entry_next));

    std::unique_ptr<i_dir::iterator> top(dir().GetSelfIterator());
    ASSERT_NE(top, nullptr) << Taken(dir());
    EXPECT_EQ(top->GetType(), static_cast<std::uint32_t>(entry_directory));

    std::unique_ptr<rio_dir> missing(dir().OpenDir(u"missing"));
    ASSERT_NE(missing, nullptr) << Taken(dir());
    // The self iterator of a directory that does not exist fails, and the code goes to that
    // directory's handle.
    std::unique_ptr<i_dir::iterator> none(missing->GetSelfIterator());
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Taken(*missing), "0x40011");
}

// Sticky errors of the directory.

TEST_P(RioDirConformanceTest, DirectoryErrorStaysUntilTaken) {
    MakeDir(u"full");
    MakeFile(u"full/f", "f");
    // Removing a missing name plants the missing-name code.
    dir().Remove(u"missing");
    EXPECT_EQ(Held(dir()), "0x40011");
    // Calls that cannot fail leave it where it is.
    dir().GetFullPath();
    dir().GetDirType();
    dir().GetSeparator();
    dir().IsSeparator(u'/');
    dir().CompareDir(&dir());
    EXPECT_EQ(Held(dir()), "0x40011");
    // A later failure replaces it.
    dir().RemoveDir(u"full");
    EXPECT_EQ(Held(dir()), Hex(differs().rmdir_not_empty));
    EXPECT_EQ(Taken(dir()), Hex(differs().rmdir_not_empty));
    EXPECT_EQ(Held(dir()), "ok") << "taking leaves success";
}

// Neither directory looks at its stored error before an operation: each
// operation runs, and one that succeeds leaves success behind.
TEST_P(RioDirConformanceTest, DirectoryOperationsRunWhateverTheStoredErrorAndASuccessClearsIt) {
    // Each row prepares, then runs one operation while an error stands, and reports whether the
    // operation had its effect.
    struct Row {
        const char* operation;
        std::function<void()> prepare;
        // Runs the operation; whether it did its work.
        std::function<bool()> run;
    };
    auto nothing = [] {};
    // Rows run in order and lean on each other: OpenIO and GetIterator(name) use the file OpenI's
    // row made, Rename moves what CreateIO made, Remove deletes the renamed file, RemoveDir
    // removes CreateDir's directory.
    const std::vector<Row> rows = {
        {"CreateIO", nothing,
         [&] {
             std::unique_ptr<rio_file> file(dir().CreateIO(u"made", false, nullptr));
             return file != nullptr && under_test_->FileExists("made");
         }},
        {"OpenI", [&] { MakeFile(u"present", "p"); },
         [&] {
             std::unique_ptr<i_file> file(dir().OpenI(u"present", false));
             return file != nullptr && ReadAll(*file) == "p";
         }},
        {"OpenIO", nothing,
         [&] {
             std::unique_ptr<rio_file> file(dir().OpenIO(u"present", false));
             return file != nullptr;
         }},
        {"GetIterator", nothing,
         [&] {
             std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
             return walk != nullptr && !walk->failed();
         }},
        {"GetIterator(name)", nothing,
         [&] {
             std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(u"present"));
             return entry != nullptr && Utf8(entry->GetName()) == "present";
         }},
        {"GetSelfIterator", nothing,
         [&] {
             std::unique_ptr<i_dir::iterator> self(dir().GetSelfIterator());
             return self != nullptr;
         }},
        {"OpenDir", nothing,
         [&] {
             // OpenDir checks no existence, so sub need not exist for the open to succeed.
             std::unique_ptr<rio_dir> sub(dir().OpenDir(u"sub"));
             return sub != nullptr;
         }},
        {"CreateDir", nothing,
         [&] {
             dir().CreateDir(u"made-dir", nullptr);
             return under_test_->DirectoryExists("made-dir");
         }},
        {"RemoveDir", nothing,
         [&] {
             dir().RemoveDir(u"made-dir");
             return !under_test_->DirectoryExists("made-dir");
         }},
        {"Rename", nothing,
         [&] {
             dir().Rename(u"made", u"renamed");
             return under_test_->FileExists("renamed") && !under_test_->FileExists("made");
         }},
        {"Remove", nothing,
         [&] {
             dir().Remove(u"renamed");
             return !under_test_->FileExists("renamed");
         }},
    };
    for (const Row& row : rows) {
        row.prepare();
        // Planted right before each run, so the operation starts with an error stored.
        dir().Remove(u"missing");
        ASSERT_EQ(Held(dir()), "0x40011") << row.operation;
        EXPECT_TRUE(row.run()) << row.operation << " did not do its work: " << Held(dir());
        // A successful operation leaves success; taking it also clears the way for the next row.
        EXPECT_EQ(Taken(dir()), "ok") << row.operation;
    }
}

// Sticky errors of files.

TEST_P(RioDirConformanceTest, FileErrorStaysAndBlocksCheckedOperationsUntilTaken) {
    MakeFile(u"f", "0123456789");
    std::unique_ptr<rio_file> file(dir().OpenIO(u"f", false));
    ASSERT_NE(file, nullptr) << Taken(dir());
    // Value-initialised so reader starts null; the IOCTL with the positional tag fills it in.
    PositionalReaderRecord positional{};
    positional.tag = kIoctlPositionalReader;
    file->IOCTL(&positional);
    // Asked for while the file is still at success, since a blocked IOCTL fills nothing, as
    // checked further down.
    ASSERT_NE(positional.reader, nullptr) << Taken(*file);
    // Position 2 is set before the error, so the later reads show where the seeks left it.
    EXPECT_EQ(file->Seek(2), 2u);

    // A request that no file handles fails and stays.
    ioctl_request pad{kIoctlWritePad};
    file->IOCTL(&pad);
    EXPECT_EQ(Held(*file), "0x4000e");

    // Checked operations do nothing and keep the first error.
    char buffer[4] = {};
    // done starts at 99, so each blocked call must write 0 itself.
    std::uint64_t done = 99;
    file->Read(buffer, sizeof(buffer), &done);
    EXPECT_EQ(done, 0u) << "read";
    done = 99;
    file->Write("zz", 2, &done);
    EXPECT_EQ(done, 0u) << "write";
    file->Flush();
    // Flush, Truncate and the locks are blocked as well; the contents checked at the end show
    // nothing was written or cut.
    file->Truncate(1);
    file->Lock(0, 1, false);
    file->LockShared(0, 1, false);
    file->Unlock(0, 1);
    PositionalReaderRecord ignored{};
    ignored.tag = kIoctlPositionalReader;
    file->IOCTL(&ignored);
    // The blocked IOCTL fills nothing, so reader stays null.
    EXPECT_EQ(ignored.reader, nullptr) << "IOCTL";
    EXPECT_EQ(Held(*file), "0x4000e");

    // Positional reads work whatever the file holds, and store nothing.
    char three[3] = {};
    // Pread takes an explicit offset and returns its error instead of storing it: 3 bytes at
    // offset 5 of "0123456789" are "567".
    const Common::Error pread = positional.reader->Pread(three, 5, sizeof(three), &done);
    EXPECT_EQ(Hex(pread.Code()), "ok");
    EXPECT_EQ(std::string(three, done), "567");
    EXPECT_EQ(Held(*file), "0x4000e");

    // The seeks: checked on one side, free on the other.
    const bool checked = differs().seeks_check_sticky_error;
    // Where seeks check the stored error, Seek answers 0 without moving and GetSize answers 0;
    // elsewhere Seek moves to 7 and the size is 10.
    EXPECT_EQ(file->Seek(7), checked ? 0u : 7u);
    EXPECT_EQ(file->GetSize(), checked ? 0u : 10u);
    EXPECT_EQ(Held(*file), "0x4000e");

    // Taken: the file works again, from where the seeks left it.
    EXPECT_EQ(Taken(*file), "0x4000e");
    // Checked seeks left the position at 2, so the read gives "234"; free ones moved it to 7,
    // giving "789".
    EXPECT_EQ(file->SeekRelative(0), checked ? 2u : 7u);
    file->Read(buffer, 3, &done);
    EXPECT_EQ(std::string(buffer, done), checked ? "234" : "789");
    EXPECT_EQ(Taken(*file), "ok");
    // The handle is closed before Contents opens the file again.
    file.reset();
    EXPECT_EQ(Contents(u"f"), "0123456789") << "nothing written or cut while the error stood";
}

// Names.

TEST_P(RioDirConformanceTest, NonAsciiNamesRoundTrip) {
    const char16_t* const summer = u"\u00e9t\u00e9-\u65e5\u672c";              // été-日本
    const char16_t* const omega = u"\u03a9\u03bc\u03ad\u03b3\u03b1";            // Ωμέγα
    // A file inside the omega directory whose name holds a character beyond the 16-bit range,
    // stored as two UTF-16 units.
    const char16_t* const smile = u"\u03a9\u03bc\u03ad\u03b3\u03b1/\U0001F642.txt";  // a surrogate pair
    // The UTF-8 forms the medium is expected to hold, used with FileExists and DirectoryExists and
    // compared against walked names.
    const std::string summer8 = "\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string omega8 = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";
    const std::string smile8 = "\xF0\x9F\x99\x82.txt";
    MakeFile(summer, "summer");
    MakeDir(omega);
    MakeFile(smile, "smile");
    // In the medium the names are UTF-8.
    EXPECT_TRUE(under_test_->FileExists(summer8));
    EXPECT_TRUE(under_test_->DirectoryExists(omega8));
    EXPECT_TRUE(under_test_->FileExists(omega8 + "/" + smile8));

    std::set<std::string> names;
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    // Next runs in the loop's increment, so each pass reads the current name before moving on; the
    // guard caps the loop at 10.
    for (int guard = 0; !walk->failed() && guard < 10; ++guard, walk->Next()) names.insert(Utf8(walk->GetName()));
    // Only the two top-level names appear; the file inside the omega directory shows only in a
    // walk of that directory.
    EXPECT_EQ(names, (std::set<std::string>{summer8, omega8}));
    walk.reset();
    EXPECT_EQ(Contents(summer), "summer");
    EXPECT_EQ(Contents(smile), "smile");
    std::unique_ptr<rio_dir> inside(dir().OpenDir(omega));
    ASSERT_NE(inside, nullptr) << Taken(dir());
    std::unique_ptr<i_dir::iterator> entry(inside->GetIterator());
    ASSERT_NE(entry, nullptr) << Taken(*inside);
    EXPECT_EQ(Utf8(entry->GetName()), smile8);
    entry.reset();

    const char16_t* const winter = u"hiver-\u51ac";  // hiver-冬
    // Renaming between non-ASCII names: the old UTF-8 name must vanish from the medium and the new
    // one appear.
    dir().Rename(summer, winter);
    EXPECT_EQ(Taken(dir()), "ok");
    EXPECT_EQ(Contents(winter), "summer");
    EXPECT_FALSE(under_test_->FileExists(summer8));
    EXPECT_TRUE(under_test_->FileExists("hiver-\xE5\x86\xAC"));
    dir().Remove(winter);
    EXPECT_EQ(Taken(dir()), "ok");
    // Removal goes from the bottom up: the file inside the omega directory goes before the
    // directory, which is removed only when empty.
    dir().Remove(smile);
    EXPECT_EQ(Taken(dir()), "ok");
    dir().RemoveDir(omega);
    EXPECT_EQ(Taken(dir()), "ok");
    std::unique_ptr<i_dir::iterator> after(dir().GetIterator());
    ASSERT_NE(after, nullptr) << Taken(dir());
    // The directory ends empty, so a new walk starts at its end.
    EXPECT_EQ(Held(*after), "0x40002") << "all gone";
}

// Names with the signs that URLs, XML listings and shells treat apart.
TEST_P(RioDirConformanceTest, NamesWithSignsRoundTrip) {
    // "100%" and "100%25" must stay distinct names, and the backslash is plain name text since it
    // is no separator here.
    const std::vector<std::u16string> names = {
        u"a b", u"100%", u"100%25", u"what?", u"#hash", u"plus+sign", u"amp&lt;", u"quote\"'",
        u"<tag>", u"~tilde", u"back\\slash", u"comma,colon:at@", u"equals=dollar$", u".hidden", u"semi;",
    };
    std::set<std::string> expected;
    for (const std::u16string& name : names) {
        // Each file holds its own name as UTF-8, so the walk can check every size against the
        // name's byte length.
        MakeFile(name.c_str(), Utf8(name.c_str()));
        expected.insert(Utf8(name.c_str()));
    }
    std::set<std::string> listed;
    std::unique_ptr<i_dir::iterator> walk(dir().GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(dir());
    for (int guard = 0; !walk->failed() && guard < 100; ++guard, walk->Next()) {
        const std::string name = Utf8(walk->GetName());
        // A repeated name fails here; the set also feeds the comparison with expected.
        EXPECT_TRUE(listed.insert(name).second) << name << " seen twice";
        EXPECT_EQ(walk->GetSize(), name.size()) << name;
    }
    EXPECT_EQ(Held(*walk), "0x40002");
    walk.reset();
    EXPECT_EQ(listed, expected);
    for (const std::u16string& name : names) {
        const std::string name8 = Utf8(name.c_str());
        EXPECT_TRUE(under_test_->FileExists(name8)) << name8;
        EXPECT_EQ(Contents(name.c_str()), name8);
        // The new name adds " moved", which includes a space, so each name is also tried as a
        // rename target.
        const std::u16string moved = name + u" moved";
        dir().Rename(name.c_str(), moved.c_str());
        EXPECT_EQ(Taken(dir()), "ok") << name8;
        EXPECT_EQ(Contents(moved.c_str()), name8);
        dir().Remove(moved.c_str());
        EXPECT_EQ(Taken(dir()), "ok") << name8;
    }
    std::unique_ptr<i_dir::iterator> after(dir().GetIterator());
    ASSERT_NE(after, nullptr) << Taken(dir());
    EXPECT_EQ(Held(*after), "0x40002") << Utf8(after->GetName());
}

// Locks, permissions, truncation and writes inside the data.

TEST_P(RioDirConformanceTest, WholeFileLocksTakenAtOpen) {
    // Where whole-file locks exclude, a further open without byte ranges conflicts with an open
    // writer.
    const bool exclude = differs().whole_file_locks_exclude;
    MakeFile(u"f", "locked");
    {
        std::unique_ptr<rio_file> writer(dir().OpenIO(u"f", false));
        ASSERT_NE(writer, nullptr) << Taken(dir());
        const std::vector<std::pair<const char*, std::function<file_object*()>>> conflicting = {
            {"second writer", [&] { return dir().OpenIO(u"f", false); }},
            {"reader", [&] { return dir().OpenI(u"f", false); }},
            {"creator", [&] { return dir().CreateIO(u"f", false, nullptr); }},
        };
        for (const auto& open : conflicting) {
            // Each conflicting open is refused, leaving 0x40014 in dir(), where locks exclude, and
            // succeeds otherwise; any handle returned closes at once.
            std::unique_ptr<file_object> other(open.second());
            EXPECT_EQ(other == nullptr, exclude) << open.first;
            EXPECT_EQ(Taken(dir()), exclude ? "0x40014" : "ok") << open.first;
        }
        // Without a lock at open nothing conflicts.
        std::unique_ptr<rio_file> ranged(dir().OpenIO(u"f", true));
        EXPECT_NE(ranged, nullptr) << Taken(dir());

        // Range calls on a whole-file lock: without waiting they succeed;
        // waiting is ignored on one side, refused on the other.
        writer->Lock(0, 1, false);
        writer->LockShared(0, 1, false);
        writer->Unlock(0, 1);
        EXPECT_EQ(Taken(*writer), "ok");
        // A waiting request gives a per-side code, 0 where waiting is ignored.
        writer->Lock(0, 1, true);
        EXPECT_EQ(Taken(*writer), Hex(differs().waiting_range_lock));
        writer->LockShared(0, 1, true);
        EXPECT_EQ(Taken(*writer), Hex(differs().waiting_range_lock));
    }
    // The creator emptied the file only where nothing excluded it.
    EXPECT_EQ(Contents(u"f"), exclude ? "locked" : "");

    // Readers share; a writer waits for none of them where locks exclude.
    std::unique_ptr<i_file> first(dir().OpenI(u"f", false));
    ASSERT_NE(first, nullptr) << Taken(dir());
    // A second reader opens beside the first on both sides.
    std::unique_ptr<i_file> second(dir().OpenI(u"f", false));
    EXPECT_NE(second, nullptr) << Taken(dir());
    std::unique_ptr<rio_file> writer(dir().OpenIO(u"f", false));
    EXPECT_EQ(writer == nullptr, exclude);
    EXPECT_EQ(Taken(dir()), exclude ? "0x40014" : "ok");
    // Resetting every handle releases their locks, so the open below succeeds on both sides.
    writer.reset();
    first.reset();
    second.reset();
    // Released with the handles.
    std::unique_ptr<rio_file> again(dir().OpenIO(u"f", false));
    EXPECT_NE(again, nullptr) << Taken(dir());
}

TEST_P(RioDirConformanceTest, ByteRangeLocksOfFilesOpenedWithLockRanges) {
    // Lock calls take an offset and a length: Lock(0, 10) covers bytes 0 to 9.
    const std::string conflict = Hex(differs().range_conflict);
    MakeFile(u"f", "0123456789");
    std::unique_ptr<rio_file> a(dir().OpenIO(u"f", true));
    ASSERT_NE(a, nullptr) << Taken(dir());
    std::unique_ptr<rio_file> b(dir().OpenIO(u"f", true));
    ASSERT_NE(b, nullptr) << Taken(dir());

    // a locks bytes 0 to 9 exclusively; b's shared 5 to 14 overlaps that and its lock on byte 0
    // lies inside, so both conflict.
    a->Lock(0, 10, false);
    EXPECT_EQ(Taken(*a), "ok");
    b->LockShared(5, 10, false);
    EXPECT_EQ(Taken(*b), conflict) << "overlapping a's range";
    b->Lock(0, 1, false);
    EXPECT_EQ(Taken(*b), conflict) << "inside a's range";
    // Bytes 20 to 24 touch nothing a holds.
    b->Lock(20, 5, false);
    EXPECT_EQ(Taken(*b), "ok") << "beside it";
    a->LockShared(30, 5, false);
    EXPECT_EQ(Taken(*a), "ok");
    // Shared locks on the same range, 30 to 34, coexist.
    b->LockShared(30, 5, false);
    EXPECT_EQ(Taken(*b), "ok") << "shared with shared";
    // Even on the free range 40 to 44, a waiting call gives a per-side code.
    b->Lock(40, 5, true);
    EXPECT_EQ(Taken(*b), Hex(differs().waiting_lock_with_ranges)) << "waiting on a free range";

    a->Unlock(0, 10);
    EXPECT_EQ(Taken(*a), "ok");
    // Once a has released 0 to 9, b's shared lock on 5 to 14 succeeds.
    b->LockShared(5, 10, false);
    EXPECT_EQ(Taken(*b), "ok") << "after a's release";
    // Closing a handle releases its ranges.
    b.reset();
    // b closed while holding 5 to 14, 20 to 24 and 30 to 34; a's lock on 5 to 24 overlaps two of
    // those and still succeeds, so closing released them.
    a->Lock(5, 20, false);
    EXPECT_EQ(Taken(*a), "ok") << "where b held ranges";
}

TEST_P(RioDirConformanceTest, PermissionsGivenAtCreation) {
    // Permission bits 0600 for the file and 0700 for the directory; the first field is left 0.
    const access_rights file_rights{0, 0600};
    const access_rights dir_rights{0, 0700};
    {
        std::unique_ptr<rio_file> file(dir().CreateIO(u"private", false, &file_rights));
        ASSERT_NE(file, nullptr) << Taken(dir());
    }
    dir().CreateDir(u"closed", &dir_rights);
    ASSERT_EQ(Taken(dir()), "ok");
    struct Case {
        const char16_t* name;
        std::uint32_t mode;
    };
    // Expected modes add the regular-file and directory type bits to the permissions; where
    // permissions are not kept, GetMode answers all ones.
    for (const Case& c : {Case{u"private", 0100600}, Case{u"closed", 040700}}) {
        std::unique_ptr<i_dir::iterator> entry(dir().GetIterator(c.name));
        ASSERT_NE(entry, nullptr) << Taken(dir());
        EXPECT_EQ(entry->GetMode(), differs().keeps_permissions ? c.mode : 0xFFFFFFFFu) << Utf8(c.name);
    }
}

TEST_P(RioDirConformanceTest, TruncationFollowsEachSidesRule) {
    MakeFile(u"f", "0123456789");
    {
        std::unique_ptr<rio_file> file(dir().OpenIO(u"f", false));
        ASSERT_NE(file, nullptr) << Taken(dir());
        // Cutting 10 bytes to 4 either succeeds, leaving "0123", or is refused with a per-side
        // code and the file keeps its 10 bytes.
        file->Truncate(4);
        if (differs().truncates) {
            EXPECT_EQ(Taken(*file), "ok");
            EXPECT_EQ(file->GetSize(), 4u);
        } else {
            EXPECT_EQ(Taken(*file), Hex(differs().truncate_refusal));
            EXPECT_EQ(file->GetSize(), 10u);
        }
    }
    EXPECT_EQ(Contents(u"f"), differs().truncates ? "0123" : "0123456789");
}

TEST_P(RioDirConformanceTest, WritingInsideTheDataFollowsEachSidesRule) {
    const bool inside = differs().writes_inside_data;
    MakeFile(u"f", "abcdef");
    {
        std::unique_ptr<rio_file> file(dir().OpenIO(u"f", false));
        ASSERT_NE(file, nullptr) << Taken(dir());
        // Position 2 lies inside the 6 existing bytes, so "XY" would replace "cd".
        EXPECT_EQ(file->Seek(2), 2u);
        std::uint64_t done = 99;
        file->Write("XY", 2, &done);
        if (inside) {
            EXPECT_EQ(done, 2u);
            EXPECT_EQ(Taken(*file), "ok");
            // The position advances past the 2 bytes written.
            EXPECT_EQ(file->SeekRelative(0), 4u);
        } else {
            EXPECT_EQ(done, 0u);
            // Refused: nothing written, and the code held in the file.
            EXPECT_EQ(Held(*file), Hex(differs().write_inside_refusal));
            // The refusal stays: nothing more is written until it is taken.
            done = 99;
            file->Write("gh", 2, &done);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(Taken(*file), Hex(differs().write_inside_refusal));
        }
        // At the end both write.
        EXPECT_EQ(file->SeekEnd(0), 6u);
        ASSERT_TRUE(WriteAll(*file, "gh"));
        file->Flush();
        EXPECT_EQ(Taken(*file), "ok");
    }
    // Accepted inside writes give "abXYefgh"; a refusal keeps "abcdef", and only the appended "gh"
    // lands.
    EXPECT_EQ(Contents(u"f"), inside ? "abXYefgh" : "abcdefgh");
}

}  // namespace FileConformance
