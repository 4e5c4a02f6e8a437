// Reading one lock journal: lines assembled from blocks, then one record per
// line.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/common/lock_storage_internal.h"

namespace Network {
namespace Storage {
namespace LockJournalInternal {

namespace {

// A line and what is known of it while its bytes arrive: only the first
// kMaxLineLength bytes are kept, the length counts them all.
class LineAssembler {
public:
    // Reserving the cap up front means appending up to kMaxLineLength bytes never reallocates.
    LineAssembler(LockTable& locks, LockTable& unlocks) : locks_(locks), unlocks_(unlocks) {
        line_.reserve(kMaxLineLength);
    }

    // Bytes after the block's last line feed stay in line_ and continue with the next call, so a
    // record split across two 64 KiB reads is joined: "LOCK\t12" then "3\tf\tid\n" gives
    // "LOCK\t123\tf\tid".
    void Take(const char* bytes, std::size_t count) {
        const char* const end = bytes + count;
        while (bytes < end) {
            const char* feed = bytes;
            while (feed < end && *feed != '\n') ++feed;
            Append(bytes, static_cast<std::size_t>(feed - bytes));
            if (feed == end) return;
            EndLine();
            bytes = feed + 1;
        }
    }

private:
    // length_ counts dropped bytes too, so EndLine can spot an oversized line: a 5000-byte line
    // keeps 4096 bytes, length_ becomes 5000 and the line is skipped.
    void Append(const char* bytes, std::size_t count) {
        if (line_.size() < kMaxLineLength) {
            const std::size_t room = kMaxLineLength - line_.size();
            line_.append(bytes, count < room ? count : room);
        }
        length_ += count;
    }

    void EndLine() {
        // Skipped lines are counted as well, so the traced number is the line's 1-based position
        // in the journal.
        ++number_;
        // A line of exactly 4096 bytes is still processed.
        if (length_ > kMaxLineLength) {
            Common::Trace(Site("LoadStaleLocks", 271), "Line #%u is too long (%u bytes), skipped", number_,
                          static_cast<unsigned>(length_));
        } else {
            ProcessEntry(line_, locks_, unlocks_);
        }
        line_.clear();
        length_ = 0;
    }

    LockTable& locks_;
    LockTable& unlocks_;
    std::string line_;
    std::size_t length_ = 0;
    unsigned number_ = 0;
};

}  // namespace

void LoadStaleLocks(i_file& journal, LockTable& locks, LockTable& unlocks) {
    std::unique_ptr<char[]> block(new char[kReadBlockSize]);
    LineAssembler lines(locks, unlocks);
    for (;;) {
        std::uint64_t done = 0;
        journal.Read(block.get(), kReadBlockSize, &done);
        // A failed read ends the journal just like its end: the rest is not read and no error is
        // raised.
        if (done == 0) break;  // the end, or a failed read
        lines.Take(block.get(), static_cast<std::size_t>(done));
    }
    // What follows the last line feed is an unfinished record: dropped.
}

void ProcessEntry(const std::string& line, LockTable& locks, LockTable& unlocks) {
    // Splitting gives one empty field for an empty line, never none.
    if (line.empty()) {
        Common::Trace(Site("ProcessEntry", 295), "Line is empty");
        return;
    }
    std::vector<std::string> fields;
    // Fields past the fourth are ignored.
    Common::SplitString(line, '\t', fields);
    const std::string& command = fields[0];
    const bool lock = command == "LOCK";
    if (!lock && command != "UNLOCK") {
        Common::Trace(Site("ProcessEntry", 338), "Unknown entry '%s'", command.c_str());
        return;
    }
    if (fields.size() < 4) {
        Common::Trace(Site("ProcessEntry", 304), "Wrong amount of arguments (%u) in %s command",
                      static_cast<unsigned>(fields.size() - 1), command.c_str());
        return;
    }
    std::uint64_t value = 0;
    if (Common::ParseNumber(&value, fields[1].c_str(), 10) == 0) {
        Common::Trace(Site("ProcessEntry", 311), "Invalid timestamp '%s' in %s command", fields[1].c_str(),
                      command.c_str());
        return;
    }
    const std::string& file_name = fields[2];
    const std::string& lock_id = fields[3];
    // Both checks run before returning, so a line lacking both the name and the id traces each.
    bool complete = true;
    if (file_name.empty()) {
        Common::Trace(Site("ProcessEntry", 319), "Empty file name in %s command", command.c_str());
        complete = false;
    }
    if (lock_id.empty()) {
        Common::Trace(Site("ProcessEntry", 326), "Empty lock ID value in %s command", command.c_str());
        complete = false;
    }
    if (!complete) return;
    const auto time = static_cast<std::int64_t>(value);
    Common::Trace(Site("ProcessEntry", 330), "Got entry: command=%s, timestamp=%lld, name='%s', value='%s'",
                  command.c_str(), static_cast<long long>(time), file_name.c_str(), lock_id.c_str());
    if (lock) {
        // operator[] inserts the pair at 0, and the comparison keeps the latest LOCK time whatever
        // order the lines or journals come in: 200 then 100 leaves 200.
        std::int64_t& latest = locks[file_name][lock_id];  // 0 when new
        if (time > latest) latest = time;
    } else {
        // The last UNLOCK seen overwrites any earlier one; the scan only looks at which pairs are
        // present.
        unlocks[file_name][lock_id] = time;
    }
}

}  // namespace LockJournalInternal
}  // namespace Storage
}  // namespace Network
