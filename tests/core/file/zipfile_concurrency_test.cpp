// Members of one archive read from two threads. Each read of the source is
// a seek followed by a read; the source below records every call that comes
// from another thread in the middle of such a pair (and the in-memory file
// under it keeps its position unguarded, which ThreadSanitizer sees too).
#include "core/file/zipfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/file/zip_builder.h"
#include "tests/core/file/zip_test_support.h"
#include "tests/support/memory_tree.h"

namespace {

using namespace ZipTesting;
using ZovTesting::MemoryTree;

constexpr auto kBound = std::chrono::seconds(20);

// Hands the turn between two readers; a reader that has finished no longer
// takes turns. Every wait is bounded.
class Turns {
public:
    // False when the turn did not come within the bound.
    bool Await(int reader) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kBound, [&] { return turn_ == reader || finished_[1 - reader]; });
    }
    void Pass(int reader, bool finished) {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_[reader] = finished;
        turn_ = 1 - reader;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
    bool finished_[2] = {false, false};
};

// Forwards to a source; counts calls that cut into another thread's seek
// and read, and can hold one read until another call arrives.
class OverlapCheckingSource final : public ri_file {
public:
    explicit OverlapCheckingSource(std::unique_ptr<ri_file> inner) : inner_(std::move(inner)) {}

    // The next read waits, inside the source, until another call arrives
    // or the bound passes; true once it waits.
    void HoldNextRead() {
        std::lock_guard<std::mutex> hold(mutex_);
        hold_next_read_ = true;
    }
    bool WaitForHeldRead() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kBound, [&] { return read_held_; });
    }
    int overlaps() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return overlaps_;
    }

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            Enter();
            if (hold_next_read_) {
                hold_next_read_ = false;
                read_held_ = true;
                const int calls = calls_;
                changed_.notify_all();
                // A source that is not serialised is entered in the meantime.
                changed_.wait_for(hold, std::chrono::milliseconds(300), [&] { return calls_ != calls; });
            }
        }
        inner_->Read(buffer, size, done);
        if (inner_->failed()) last_error() = Common::Error::TakeError(inner_->last_error());
        std::lock_guard<std::mutex> hold(mutex_);
        owner_ = std::thread::id();
    }
    std::uint64_t Seek(std::int64_t offset) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            Enter();
            owner_ = std::this_thread::get_id();
        }
        return inner_->Seek(offset);
    }
    std::uint64_t SeekRelative(std::int64_t delta) override { return inner_->SeekRelative(delta); }
    std::uint64_t SeekEnd(std::int64_t offset) override { return inner_->SeekEnd(offset); }

private:
    // Under mutex_.
    void Enter() {
        ++calls_;
        if (owner_ != std::thread::id() && owner_ != std::this_thread::get_id()) ++overlaps_;
        changed_.notify_all();
    }

    std::unique_ptr<ri_file> inner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id owner_;  // the thread between its seek and its read
    int calls_ = 0;
    int overlaps_ = 0;
    bool hold_next_read_ = false;
    bool read_held_ = false;
};

struct Outcome {
    std::string data;
    Common::ErrorCode code = 0;
    int pieces = 0;
    bool timed_out = false;
};

class ZipConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        members_ = {{"stored.bin", PatternBytes(150000, 21), kStored},
                    {"deflated.bin", PatternBytes(180000, 22), kDeflated}};
        auto source = std::make_unique<OverlapCheckingSource>(MemorySource(*tree_, BuildZip(members_).bytes));
        source_ = source.get();
        archive_ = OpenZipArchive(std::move(source));
        ASSERT_NE(archive_, nullptr);
        for (const ZipMember& member : members_) {
            std::u16string name(member.name.begin(), member.name.end());
            files_.emplace_back(archive_->OpenI(name.c_str(), false));
            ASSERT_NE(files_.back(), nullptr);
        }
    }

    // Reads file i whole in small pieces; turns, when given, are taken for
    // every piece.
    Outcome ReadAll(int i, Turns* turns) {
        Outcome outcome;
        std::vector<char> piece(1000 + 333 * i);
        for (;;) {
            if (turns != nullptr && !turns->Await(i)) {
                outcome.timed_out = true;
                break;
            }
            std::uint64_t done = 0;
            files_[i]->Read(piece.data(), piece.size(), &done);
            outcome.data.append(piece.data(), done);
            ++outcome.pieces;
            const bool finished = done == 0 || files_[i]->failed();
            if (turns != nullptr) turns->Pass(i, finished);
            if (finished) break;
        }
        outcome.code = files_[i]->last_error().Code();
        return outcome;
    }

    void Check(const Outcome (&outcomes)[2]) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(members_[i].name);
            EXPECT_FALSE(outcomes[i].timed_out);
            EXPECT_EQ(outcomes[i].code, 0u);  // the CRC-32 matched
            EXPECT_TRUE(outcomes[i].data == members_[i].data);
        }
        EXPECT_EQ(source_->overlaps(), 0);
    }

    std::shared_ptr<MemoryTree> tree_ = MemoryTree::Create();
    std::vector<ZipMember> members_;
    OverlapCheckingSource* source_ = nullptr;  // owned by the archive
    std::unique_ptr<si_dir> archive_;
    std::vector<std::unique_ptr<i_file>> files_;
};

TEST_F(ZipConcurrencyTest, TwoThreadsReadingInTurnEachGetTheirMember) {
    Turns turns;
    Outcome outcomes[2];
    std::thread first([&] { outcomes[0] = ReadAll(0, &turns); });
    std::thread second([&] { outcomes[1] = ReadAll(1, &turns); });
    first.join();
    second.join();
    Check(outcomes);
    // Both took many turns: their reads of the source interleaved.
    EXPECT_GT(outcomes[0].pieces, 100);
    EXPECT_GT(outcomes[1].pieces, 100);
}

TEST_F(ZipConcurrencyTest, TwoThreadsReadingAtOnceEachGetTheirMember) {
    Outcome outcomes[2];
    std::thread first([&] { outcomes[0] = ReadAll(0, nullptr); });
    std::thread second([&] { outcomes[1] = ReadAll(1, nullptr); });
    first.join();
    second.join();
    Check(outcomes);
}

// While one member's read is inside the source, a read of the other member
// from another thread waits for it.
TEST_F(ZipConcurrencyTest, ReadOfOneMemberWaitsForTheSourceHeldByTheOther) {
    Outcome outcomes[2];
    source_->HoldNextRead();
    std::thread first([&] { outcomes[0] = ReadAll(0, nullptr); });
    EXPECT_TRUE(source_->WaitForHeldRead());
    std::thread second([&] { outcomes[1] = ReadAll(1, nullptr); });
    first.join();
    second.join();
    Check(outcomes);
}

// Opening members and walking the directory while another thread reads.
TEST_F(ZipConcurrencyTest, OpeningAndWalkingWhileAnotherThreadReads) {
    Outcome outcome;
    std::thread reader([&] { outcome = ReadAll(1, nullptr); });
    for (int round = 0; round < 50; ++round) {
        const MemberRead read = ReadMember(*archive_, u"STORED.BIN", 1 << 16);
        EXPECT_EQ(read.error.Code(), 0u);
        EXPECT_EQ(read.data.size(), members_[0].data.size());
    }
    reader.join();
    EXPECT_EQ(source_->overlaps(), 0);
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_TRUE(outcome.data == members_[1].data);
}

}  // namespace
