// The lock journal over a local lock directory: the start-up scan of other
// clients' journals, the stale-lock table and the own journal's records.
#include "core/network/storage/common/lock_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/trace.h"
#include "core/file/unix/posixsp.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/core/network/storage/common/lock_storage_test_support.h"

namespace {

using namespace LockStorageTesting;
using Network::Storage::CreateLockStorage;
using Network::Storage::LockStorage;
using PosixTesting::Exists;
using PosixTesting::ReadFile;
using PosixTesting::StatOf;
using PosixTesting::WriteFile;
using Ids = std::vector<std::string>;

// Each test gets a fresh temporary lock directory and a sink that records every trace message.
// Most checks read the scan's work from those messages, since the storage itself only answers
// GetStaleLocks.
class LockStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertions match recorded trace lines. With tracing off the sink stays empty, and
        // every line check would fail for a reason unrelated to the storage.
        ASSERT_NE(Common::GetTraceLevel(), Common::kTraceOff) << "run with PEX_TRACE_LEVEL=debug";
    }

    // The tests read the scan's trace lines and stale locks right after this returns, so
    // everything checked about the scan is settled by this call.
    std::shared_ptr<LockStorage> Connect(std::int64_t expiry_ms = kExpiryMs) {
        return CreateLockStorage(std::unique_ptr<rio_dir>(MakeLocalDir(dir_.path())),
                                 PosixTesting::U16(kPrefix), expiry_ms);
    }

    // A journal another client left, last written age_ms ago.
    void LeaveJournal(const std::string& name, const std::string& text, std::int64_t age_ms) {
        WriteFile(dir_.At(name), text);
        // The age decides the scan's choice. In these tests a journal 11 minutes old is past the
        // expiry and is removed, while one 5 minutes old is read.
        ASSERT_TRUE(SetAge(dir_.At(name), age_ms));
    }

    std::vector<std::string> Lines() const { return TraceLines(sink_); }

    // The own journal: the one entry of the directory made by the storage.
    std::string OnlyEntry() const {
        const std::vector<std::string> names = EntryNames(dir_.path());
        // Gives an empty string when the directory holds zero or several entries, so callers
        // assert a non-empty name before using it.
        return names.size() == 1 ? names[0] : std::string();
    }

    PosixTesting::TempDir dir_;
    Common::RecordingTraceSink sink_;
};

std::string SkippedOpen(const std::string& name, Common::ErrorCode code) {
    char text[16];
    // The code is written as eight hex digits, so 0x40014 becomes "0x00040014". Callers match only
    // the start of the line, since the message may go on after the code.
    std::snprintf(text, sizeof text, "0x%08x", code);
    return SiteLine(103, "Unable to open file '" + name + "': Error: " + text);
}

// ---- the scan of the lock directory

TEST_F(LockStorageTest, RemovesJournalsPastTheExpiryAndReadsYoungerOnes) {
    const std::int64_t now = NowMs();
    // Records are stamped one second back so they count as recent. Only the file's age makes
    // journal 1 expired and journal 2 not.
    LeaveJournal(JournalName(1), Record("LOCK", now - 1000, "old-file", "a"), 11 * kMinuteMs);
    LeaveJournal(JournalName(2), Record("LOCK", now - 1000, "young-file", "b"), 5 * kMinuteMs);

    auto storage = Connect();

    EXPECT_FALSE(Exists(dir_.At(JournalName(1))));
    EXPECT_TRUE(Exists(dir_.At(JournalName(2))));
    const auto lines = Lines();
    EXPECT_TRUE(HasLine(lines, SiteLine(129, "Removing expired file '" + JournalName(1) + "'")));
    EXPECT_TRUE(HasLine(lines, SiteLine(139, "Parsing lock storage '" + JournalName(2) + "'")));
    EXPECT_FALSE(HasLine(lines, SiteLine(139, "Parsing lock storage '" + JournalName(1) + "'")))
        << "an expired journal is removed unread";
    // Only the young journal was read, so only its lock id is answered; the expired journal's
    // record never reaches the table.
    EXPECT_EQ(storage->GetStaleLocks("young-file"), Ids({"b"}));
    EXPECT_EQ(storage->GetStaleLocks("old-file"), Ids());
}

TEST_F(LockStorageTest, OnlyNamesOfThePrefixFollowedByAGuidAreJournals) {
    const std::int64_t now = NowMs();
    const std::string guid = GuidText(3);
    // Each of these is one step away from a journal name: a different prefix, a GUID cut to 35
    // characters, a non-hex 'G' inside the GUID, and no GUID at all. They are left past the
    // expiry, so any of them taken as a journal would be removed.
    const std::vector<std::string> ignored = {
        "other_" + guid + ".lockstorage",
        kPrefix + guid.substr(0, 35),
        kPrefix + guid.substr(0, 10) + "G" + guid.substr(11) + ".lockstorage",
        std::string(kPrefix) + ".lockstorage",
    };
    for (const std::string& name : ignored) LeaveJournal(name, Record("LOCK", now, "ignored", name), 11 * kMinuteMs);
    // Whatever follows the GUID plays no part, and a GUID may be lower case.
    const std::string bare = kPrefix + GuidText(4);
    const std::string other_suffix = kPrefix + GuidText(5) + ".other";
    std::string lower_guid = GuidText(6);
    for (char& c : lower_guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string lower = kPrefix + lower_guid + ".lockstorage";
    LeaveJournal(bare, Record("LOCK", now, "f", "bare"), 11 * kMinuteMs);
    LeaveJournal(other_suffix, Record("LOCK", now, "f", "suffix"), kMinuteMs);
    LeaveJournal(lower, Record("LOCK", now, "f", "lower"), kMinuteMs);

    auto storage = Connect();

    for (const std::string& name : ignored) {
        EXPECT_TRUE(Exists(dir_.At(name))) << name;
        // No trace line names an ignored entry, so the scan does not even try to open it.
        for (const std::string& line : Lines()) EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
    EXPECT_FALSE(Exists(dir_.At(bare))) << "an old journal without a suffix is removed";
    // The ids come back sorted ("lower" before "suffix"), not in the order the journals were read.
    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({"lower", "suffix"}));
    EXPECT_EQ(storage->GetStaleLocks("ignored"), Ids());
}

TEST_F(LockStorageTest, AJournalHeldByALiveProcessIsSkippedAndKeptHoweverOld) {
    const std::string name = JournalName(7);
    LeaveJournal(name, Record("LOCK", NowMs() - 1000, "held-file", "id"), 60 * kMinuteMs);
    // A separate process holds the journal open and locked for the whole test. Even at 60 minutes
    // old, the journal must then be skipped, neither read nor removed.
    LockHolderProcess holder(dir_.path(), name);
    ASSERT_TRUE(holder.WaitUntilHeld(std::chrono::seconds(10)));

    auto storage = Connect();

    EXPECT_TRUE(Exists(dir_.At(name)));
    EXPECT_TRUE(HasLineStarting(Lines(), SkippedOpen(name, 0x40014)));
    EXPECT_FALSE(HasLineStarting(Lines(), SiteLine(139, "Parsing lock storage '" + name)));
    EXPECT_EQ(storage->GetStaleLocks("held-file"), Ids());
    EXPECT_TRUE(holder.Stop(std::chrono::seconds(10)));
}

TEST_F(LockStorageTest, ASecondConnectionInTheSameProcessSkipsTheFirstOnesJournal) {
    auto first = Connect();
    const std::string journal = OnlyEntry();
    ASSERT_FALSE(journal.empty());
    ASSERT_TRUE(first->Lock("f", "first-id").Succeeded());
    // The age is set after the Lock call because that write would make the file new again. The
    // journal now looks expired, and only its lock keeps it.
    ASSERT_TRUE(SetAge(dir_.At(journal), 60 * kMinuteMs));

    auto second = Connect();

    EXPECT_TRUE(Exists(dir_.At(journal))) << "a live journal is never removed";
    EXPECT_TRUE(HasLineStarting(Lines(), SkippedOpen(journal, 0x40014)));
    EXPECT_EQ(second->GetStaleLocks("f"), Ids());

    // Once its connection has ended, the journal is an old leftover.
    first.reset();
    auto third = Connect();
    EXPECT_FALSE(Exists(dir_.At(journal)));
    EXPECT_TRUE(HasLine(Lines(), SiteLine(129, "Removing expired file '" + journal + "'")));
}

// A name in the lock directory that is a link may lead to any file of the
// machine: the file is neither read (nor traced) nor the link removed.
TEST_F(LockStorageTest, ALinkNamedLikeAJournalIsNeitherFollowedNorRemoved) {
    PosixTesting::TempDir elsewhere;
    const std::string target = elsewhere.At("private");
    const std::string text = Record("LOCK", NowMs() - 1000, "private-file", "private-id");
    WriteFile(target, text);
    const std::string young = JournalName(8);
    const std::string old = JournalName(9);
    // Both links point outside the lock directory. The second is aged past the expiry, which would
    // get a journal removed.
    ASSERT_EQ(::symlink(target.c_str(), dir_.At(young).c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir_.At(old).c_str()), 0);
    // SetAge does not follow links, so it is the link that gets old while the target's times stay
    // as they are.
    ASSERT_TRUE(SetAge(dir_.At(old), 60 * kMinuteMs));

    auto storage = Connect();

    EXPECT_TRUE(S_ISLNK(StatOf(dir_.At(young)).st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(dir_.At(old)).st_mode));
    EXPECT_EQ(ReadFile(target), text);
    EXPECT_EQ(storage->GetStaleLocks("private-file"), Ids());
    const auto lines = Lines();
    // No trace line holds the target's name or any of its records, so nothing of the target is
    // read.
    for (const std::string& line : lines) EXPECT_EQ(line.find("private"), std::string::npos) << line;
    EXPECT_TRUE(HasLineStarting(lines, SkippedOpen(young, 0x40021)));
    EXPECT_TRUE(HasLineStarting(lines, SkippedOpen(old, 0x40021)));
}

// Opening a FIFO for reading waits for a writer: the scan must not.
TEST_F(LockStorageTest, AFifoNamedLikeAJournalIsLeftAloneAndDoesNotHoldUpTheScan) {
    const std::string fifo = JournalName(10);
    ASSERT_EQ(::mkfifo(dir_.At(fifo).c_str(), 0600), 0);
    LeaveJournal(JournalName(11), Record("LOCK", NowMs() - 1000, "f", "id"), kMinuteMs);

    // Connect runs on its own thread so that a scan blocked on the FIFO can be seen through a
    // timeout instead of hanging the whole test binary.
    std::promise<std::shared_ptr<LockStorage>> made;
    std::future<std::shared_ptr<LockStorage>> storage = made.get_future();
    std::thread scan([&] {
        try {
            made.set_value(Connect());
        } catch (...) {
            made.set_exception(std::current_exception());
        }
    });
    if (storage.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the scan waits on the FIFO";
        // A writer that comes and goes ends the reader's wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (storage.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            // A non-blocking open for writing succeeds only while a reader has the FIFO open.
            // Opening and closing it ends a blocked reader's wait.
            const int writer = ::open(dir_.At(fifo).c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        if (storage.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fprintf(stderr, "the scan cannot be released from the FIFO\n");
            // A joinable thread that is still blocked cannot be joined or destroyed without
            // terminating, so the process ends at once with a message.
            std::_Exit(1);
        }
    }
    scan.join();
    // get() rethrows any error Connect raised on the scan thread.
    const std::shared_ptr<LockStorage> connected = storage.get();

    EXPECT_TRUE(S_ISFIFO(StatOf(dir_.At(fifo)).st_mode));
    EXPECT_TRUE(HasLineStarting(Lines(), SkippedOpen(fifo, 0x40021)));
    EXPECT_EQ(connected->GetStaleLocks("f"), Ids({"id"})) << "the other journals are still read";
}

// ---- the lines of a journal

TEST_F(LockStorageTest, EachBadLineIsTracedAndChangesNothing) {
    struct Case {
        std::string line;
        std::vector<std::string> traced;
        // The expected answer shows whether the line took effect.
        Ids answered;  // GetStaleLocks("f") afterwards
    };
    const std::string now = std::to_string(NowMs() - 1000);
    // Each bad line is traced at the site for its fault, and the lock table stays empty. A line
    // with both fields empty traces both faults, so each check runs before the line is dropped.
    const std::vector<Case> cases = {
        {"LOCK\t" + now + "\tf", {SiteLine(304, "Wrong amount of arguments (2) in LOCK command")}, {}},
        {"UNLOCK\t" + now, {SiteLine(304, "Wrong amount of arguments (1) in UNLOCK command")}, {}},
        {"LOCK", {SiteLine(304, "Wrong amount of arguments (0) in LOCK command")}, {}},
        {"LOCK\tabc\tf\tid", {SiteLine(311, "Invalid timestamp 'abc' in LOCK command")}, {}},
        {"LOCK\t-5\tf\tid", {SiteLine(311, "Invalid timestamp '-5' in LOCK command")}, {}},
        {"FOO\t" + now + "\tf\tid", {SiteLine(338, "Unknown entry 'FOO'")}, {}},
        {"lock\t" + now + "\tf\tid", {SiteLine(338, "Unknown entry 'lock'")}, {}},
        {"\t" + now + "\tf\tid", {SiteLine(338, "Unknown entry ''")}, {}},
        {"", {SiteLine(295, "Line is empty")}, {}},
        {"LOCK\t" + now + "\t\tid", {SiteLine(319, "Empty file name in LOCK command")}, {}},
        {"UNLOCK\t" + now + "\tf\t", {SiteLine(326, "Empty lock ID value in UNLOCK command")}, {}},
        {"LOCK\t" + now + "\t\t",
         {SiteLine(319, "Empty file name in LOCK command"), SiteLine(326, "Empty lock ID value in LOCK command")},
         {}},
        // Fields after the fourth do not count.
        {"LOCK\t" + now + "\tf\tid\textra",
         {SiteLine(330, "Got entry: command=LOCK, timestamp=" + now + ", name='f', value='id'")},
         {"id"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": '" << c.line << "'");
        // Each case gets its own directory, so only its single journal is scanned.
        PosixTesting::TempDir directory;
        WriteFile(directory.At(JournalName(12)), c.line + "\n");
        // Only messages recorded after this index belong to this case's scan.
        const std::size_t before = sink_.Messages().size();

        auto storage = CreateLockStorage(std::unique_ptr<rio_dir>(MakeLocalDir(directory.path())),
                                         PosixTesting::U16(kPrefix), kExpiryMs);

        // EntryLines keeps just the line-parsing trace sites, so the scan's other messages do not
        // disturb the comparison.
        EXPECT_EQ(EntryLines(TraceLines(sink_, before)), c.traced);
        EXPECT_EQ(storage->GetStaleLocks("f"), c.answered);
    }
}

TEST_F(LockStorageTest, TheLatestLockTimeOfAPairCountsAcrossJournals) {
    const std::int64_t now = NowMs();
    // The old time first in one journal and last in the other: whichever
    // journal is read first, the later time stays.
    LeaveJournal(JournalName(13), Record("LOCK", now - 700000, "f", "id") + Record("LOCK", now - 1000, "f", "id"),
                 kMinuteMs);
    // A time 700000 ms back is too old to be answered, as the last test shows. So if an older
    // record replaced a later one, "id" would vanish for f or g, depending on the order the
    // journals are read.
    LeaveJournal(JournalName(14), Record("LOCK", now - 1000, "g", "id") + Record("LOCK", now - 700000, "g", "id"),
                 kMinuteMs);
    LeaveJournal(JournalName(15), Record("LOCK", now - 700000, "g", "id") + Record("LOCK", now - 800000, "f", "id"),
                 kMinuteMs);

    auto storage = Connect();

    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({"id"}));
    EXPECT_EQ(storage->GetStaleLocks("g"), Ids({"id"}));
}

TEST_F(LockStorageTest, UnlockRecordsRemoveLocksWhateverTheirTime) {
    const std::int64_t now = NowMs();
    LeaveJournal(JournalName(16),
                 Record("LOCK", now - 1000, "f", "a") + Record("LOCK", now - 1000, "f", "b") +
                     Record("LOCK", now - 1000, "h", "c"),
                 kMinuteMs);
    // The unlock of "a" is older than its lock and still removes it. The unlocks of file g and
    // lock "zz" on f match nothing and are only traced.
    LeaveJournal(JournalName(17),
                 Record("UNLOCK", now - 9000, "f", "a") + Record("UNLOCK", now - 1000, "g", "x") +
                     Record("UNLOCK", now - 1000, "f", "zz") + Record("UNLOCK", now - 1000, "h", "c"),
                 kMinuteMs);

    auto storage = Connect();

    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({"b"}));
    EXPECT_EQ(storage->GetStaleLocks("h"), Ids());
    const auto lines = Lines();
    EXPECT_TRUE(HasLine(lines, SiteLine(355, "Unable to process unlock: nothing is known about file 'g'")));
    EXPECT_TRUE(HasLine(lines, SiteLine(362, "Unable to process unlock: nothing is known about lock 'zz', file 'f'")));
}

TEST_F(LockStorageTest, StaleLocksAreTheRecentIdsInIdOrderAnsweredOnce) {
    const std::int64_t now = NowMs();
    // Written as c, a, b. "a" is too old to count, and the rest come back sorted. The second call
    // is empty, because answering removes the ids.
    LeaveJournal(JournalName(18),
                 Record("LOCK", now - 1000, "f", "c") + Record("LOCK", now - 700000, "f", "a") +
                     Record("LOCK", now - 2000, "f", "b"),
                 kMinuteMs);

    auto storage = Connect();

    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({"b", "c"}));
    EXPECT_EQ(storage->GetStaleLocks("f"), Ids());
    EXPECT_EQ(storage->GetStaleLocks("unknown"), Ids());
}

// A line of "LOCK\t<time>\tf\t" and an id of the length that makes the line
// `length` bytes long without its line feed.
std::string LineOfLength(std::int64_t time, char id_fill, std::size_t length) {
    std::string line = "LOCK\t" + std::to_string(time) + "\tf\t";
    // For a prefix of 21 bytes, a length of 4096 gives an id of 4075 bytes.
    line.append(length - line.size(), id_fill);
    return line;
}

TEST_F(LockStorageTest, LinesOfUpTo4096BytesAreReadLongerOnesSkippedWithTheirLength) {
    const std::int64_t now = NowMs() - 1000;
    // The first line fills most of the first 64 KiB block, so the next two
    // lines cross into the second.
    const std::string filler(60000, '#');
    const std::string too_long = LineOfLength(now, 'y', 4097);
    const std::string longest = LineOfLength(now, 'x', 4096);
    LeaveJournal(JournalName(19), filler + "\n" + too_long + "\n\n" + longest + "\n", kMinuteMs);

    auto storage = Connect();

    const auto lines = Lines();
    EXPECT_TRUE(HasLine(lines, SiteLine(271, "Line #1 is too long (60000 bytes), skipped")));
    EXPECT_TRUE(HasLine(lines, SiteLine(271, "Line #2 is too long (4097 bytes), skipped")));
    EXPECT_TRUE(HasLine(lines, SiteLine(295, "Line is empty"))) << "line 3";
    // Only the 4096-byte line is taken, and its whole id is answered.
    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({longest.substr(longest.rfind('\t') + 1)}));
}

TEST_F(LockStorageTest, AFinalLineWithoutLineFeedIsIgnored) {
    const std::int64_t now = NowMs() - 1000;
    // The "cut" record has no line feed, so it is dropped while the whole record before it is
    // read.
    LeaveJournal(JournalName(20), Record("LOCK", now, "f", "whole") + "LOCK\t" + std::to_string(now) + "\tf\tcut",
                 kMinuteMs);

    auto storage = Connect();

    EXPECT_EQ(storage->GetStaleLocks("f"), Ids({"whole"}));
}

// ---- the own journal

TEST_F(LockStorageTest, TheOwnJournalIsNamedByPrefixAndGuidAndGetsOneLinePerRecord) {
    const std::int64_t before = NowMs();
    auto storage = Connect();
    const std::string name = OnlyEntry();
    ASSERT_FALSE(name.empty());

    // The name is the prefix, an upper-case GUID with version digit 4 and a variant digit from 8
    // to B, then ".lockstorage".
    EXPECT_TRUE(std::regex_match(name, std::regex("zovlock_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                  "[0-9A-F]{12}\\.lockstorage")))
        << name;
    EXPECT_TRUE(HasLine(Lines(), SiteLine(154, "Creating lock storage in file '" + name + "'")));
    // The journal is created empty; records appear only through Lock and Unlock.
    EXPECT_EQ(ReadFile(dir_.At(name)), "");

    EXPECT_TRUE(storage->Lock("dir/file one", "id-1").Succeeded());
    EXPECT_TRUE(storage->Unlock("dir/file one", "id-1").Succeeded());
    const std::int64_t after = NowMs();

    const std::regex record("(LOCK|UNLOCK)\t([0-9]+)\tdir/file one\tid-1\n");
    const std::string text = ReadFile(dir_.At(name));
    // The first line feed splits the file into the LOCK record and the UNLOCK record, in the order
    // they were written.
    const std::size_t split = text.find('\n') + 1;
    std::smatch fields;
    const std::string lock = text.substr(0, split);
    const std::string unlock = text.substr(split);
    ASSERT_TRUE(std::regex_match(lock, fields, record)) << text;
    EXPECT_EQ(fields[1], "LOCK");
    // The timestamp must fall between the clock readings taken before Connect and after Unlock.
    EXPECT_GE(std::stoll(fields[2]), before);
    EXPECT_LE(std::stoll(fields[2]), after);
    ASSERT_TRUE(std::regex_match(unlock, fields, record)) << text;
    EXPECT_EQ(fields[1], "UNLOCK");

    storage.reset();
    EXPECT_TRUE(Exists(dir_.At(name))) << "the journal stays when its connection ends";
}

// A record is formatted into 4096 bytes: at most 4095 with its line feed.
// A longer one is refused whole, since a cut record could name another file.
TEST_F(LockStorageTest, RecordsOfAtMost4095BytesAreWrittenLongerOnesRefusedWhole) {
    auto storage = Connect();
    const std::string journal = dir_.At(OnlyEntry());
    // fixed counts every byte but the id: the 9 bytes of "LOCK\t\tf\t\n" plus the timestamp's
    // digits. With 13 digits fixed is 22, so fits is 4073 bytes long and its record exactly 4095.
    const std::size_t fixed = std::string("LOCK\t\tf\t\n").size() + std::to_string(NowMs()).size();
    const std::string fits(4095 - fixed, 'a');
    const std::string over(4096 - fixed, 'b');

    ASSERT_TRUE(storage->Lock("f", fits).Succeeded());
    const std::string written = ReadFile(journal);
    EXPECT_EQ(written.size(), 4095u);

    // The over record would be 4096 bytes, one more than fits.
    EXPECT_EQ(storage->Lock("f", over).Code(), 0x40003u);
    // "UNLOCK" is two letters longer than "LOCK", so the same id gives a 4097-byte record, which
    // is refused.
    EXPECT_EQ(storage->Unlock("f", fits).Code(), 0x40003u) << "UNLOCK is two bytes longer";
    EXPECT_EQ(ReadFile(journal), written) << "nothing of a refused record is written";

    // The longest record reads back.
    storage.reset();
    auto next = Connect();
    // Only after the first storage is dropped can the next one open its journal and read the
    // longest record back.
    EXPECT_EQ(next->GetStaleLocks("f"), Ids({fits}));
}

}  // namespace
