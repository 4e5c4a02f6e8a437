// Two clients starting at once over one local lock directory: the start-up
// scan of one runs while the other is making its own journal.
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/trace.h"
#include "core/file/unix/posixsp.h"
#include "core/network/storage/common/lock_storage.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/network/storage/common/lock_storage_test_support.h"
#include "tests/support/stub_dir.h"

namespace {

using namespace LockStorageTesting;
using Network::Storage::CreateLockStorage;
using Network::Storage::LockStorage;
using PosixTesting::ReadFile;
using PosixTesting::U16;

// The local lock directory, with two seams for the lock journal's use of it.
// A journal made without range locking is made in two steps, as the local
// directory does within one call: the file is created, then it is locked
// exclusively as a whole without waiting; between the two the test runs
// what it likes, and may run the lock step itself. And while a scan holds a
// journal it opened (it then asks for that name's entry), the test is told.
class SteppedLockDir : public ZovTesting::StubDir {
public:
    using LockStep = std::function<void()>;

    explicit SteppedLockDir(const std::string& path) : local_(MakeLocalDir(path)) {}

    // Runs between the create and the lock of a journal with its name.
    std::function<void(const std::u16string& name, const LockStep& lock)> between_create_and_lock;
    // Runs while this directory's scan holds the journal of the name.
    std::function<void(const std::u16string& name)> while_scan_holds;

    iterator* GetIterator() override { return Forward(local_->GetIterator()); }
    iterator* GetIterator(const char16_t* name) override {
        if (while_scan_holds) while_scan_holds(name);
        return Forward(local_->GetIterator(name));
    }
    i_file* OpenI(iterator* entry, bool lock_ranges) override { return Forward(local_->OpenI(entry, lock_ranges)); }
    using ZovTesting::StubDir::OpenI;
    void Remove(const char16_t* name) override {
        local_->Remove(name);
        TakeLocalError();
    }
    void Rename(const char16_t* from, const char16_t* to) override {
        local_->Rename(from, to);
        TakeLocalError();
    }

    rio_file* CreateIO(const char16_t* name, bool lock_ranges, const access_rights* rights) override {
        if (lock_ranges || !between_create_and_lock) return Forward(local_->CreateIO(name, lock_ranges, rights));
        // The create: with range locking, the file is made and no lock taken.
        delete local_->CreateIO(name, true, rights);
        if (local_->failed()) return Forward<rio_file*>(nullptr);

        rio_file* made = nullptr;
        Common::Error error;
        bool locked = false;
        const LockStep lock = [&] {
            if (locked) return;
            locked = true;
            made = local_->CreateIO(name, false, rights);
            error = Common::Error::TakeError(local_->last_error());
        };
        between_create_and_lock(name, lock);
        lock();
        last_error() = error;
        return made;
    }

private:
    void TakeLocalError() { last_error() = Common::Error::TakeError(local_->last_error()); }

    // Hands the local directory's answer on with its error.
    template <typename Answer>
    Answer Forward(Answer answer) {
        TakeLocalError();
        return answer;
    }

    std::unique_ptr<rio_dir> local_;
};

class LockStorageStartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Common::GetTraceLevel(), Common::kTraceOff) << "run with PEX_TRACE_LEVEL=debug";
    }

    std::shared_ptr<LockStorage> Connect(std::unique_ptr<SteppedLockDir> directory) {
        return CreateLockStorage(std::move(directory), U16(kPrefix), kExpiryMs);
    }

    // The journal names of the "Creating lock storage" lines, in order.
    std::vector<std::string> CreatedJournals() const {
        const std::regex created(".*:154: Creating lock storage in file '(.*)'");
        std::vector<std::string> names;
        std::smatch match;
        for (const std::string& line : TraceLines(sink_)) {
            if (std::regex_match(line, match, created)) names.push_back(match[1]);
        }
        return names;
    }

    PosixTesting::TempDir dir_;
    Common::RecordingTraceSink sink_;
};

// The second client's whole start-up runs after the first client created its
// journal and before it locked it; the first one's lock is asked while the
// second one's scan holds that journal, if it ever does.
TEST_F(LockStorageStartUpTest, AScanBetweenTheCreateAndTheLockOfAnotherClientsJournalFailsNeitherClient) {
    std::shared_ptr<LockStorage> second;
    Common::Error second_error;
    std::vector<std::u16string> held_by_second_scan;
    auto first_dir = std::make_unique<SteppedLockDir>(dir_.path());
    first_dir->between_create_and_lock = [&](const std::u16string& made, const SteppedLockDir::LockStep& lock) {
        auto second_dir = std::make_unique<SteppedLockDir>(dir_.path());
        second_dir->while_scan_holds = [&](const std::u16string& held) {
            held_by_second_scan.push_back(held);
            if (held == made) lock();
        };
        try {
            second = Connect(std::move(second_dir));
        } catch (const Common::Error& error) {
            second_error = error;
        }
    };

    std::shared_ptr<LockStorage> first;
    Common::Error first_error;
    try {
        first = Connect(std::move(first_dir));
    } catch (const Common::Error& error) {
        first_error = error;
    }

    EXPECT_TRUE(first_error.Succeeded()) << Common::ErrorToString(first_error);
    EXPECT_TRUE(second_error.Succeeded()) << Common::ErrorToString(second_error);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr) << "the second client started within the first one's journal making";
    EXPECT_TRUE(held_by_second_scan.empty()) << "the first client's journal was never the scan's to take";

    // Each journal under its own name, and nothing else in the directory.
    const std::vector<std::string> journals = CreatedJournals();
    ASSERT_EQ(journals.size(), 2u);
    std::vector<std::string> expected = journals;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EntryNames(dir_.path()), expected);

    // Both are held: a third client skips them, and records go to their own.
    const std::size_t seen = sink_.Messages().size();
    auto third = Connect(std::make_unique<SteppedLockDir>(dir_.path()));
    for (const std::string& name : journals) {
        EXPECT_TRUE(HasLineStarting(TraceLines(sink_, seen),
                                    SiteLine(103, "Unable to open file '" + name + "': Error: 0x00040014")))
            << name;
    }
    ASSERT_TRUE(first->Lock("f", "first-id").Succeeded());
    ASSERT_TRUE(second->Lock("f", "second-id").Succeeded());
    EXPECT_NE(ReadFile(dir_.At(journals[0])).find("\tf\tfirst-id\n"), std::string::npos);
    EXPECT_NE(ReadFile(dir_.At(journals[1])).find("\tf\tsecond-id\n"), std::string::npos);
}

}  // namespace
