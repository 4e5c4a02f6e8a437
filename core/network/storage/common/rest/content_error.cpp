/*
 * Builds error values whose record carries a UTF-16 message and one narrow "content" text. The
 * record allocator copies or references both texts into fields at the given offsets, and an
 * operations table answers message and field lookups from that record.
 */
#include "core/network/storage/common/rest/content_error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/error_record.h"

namespace Network {
namespace Storage {

namespace {

// The allocator fills both the message field and the content field through the offsets computed
// below.
struct ContentRecord {
    Common::MessageErrorRecord base;
    std::uint64_t content;  // where the text is kept
};

void GetContentMessage(const Common::ErrorRecord* record, std::u16string& out) {
    out.assign(static_cast<const char16_t*>(Common::MessageAddress(Common::AsMessageRecord(record))));
}

// Only the name "content" reads this record's own text; every other name, null included, goes to
// the module strings.
const char* GetContent(const Common::ErrorRecord* record, const char* name) {
    if (name != nullptr && std::strcmp(name, "content") == 0) {
        return static_cast<const char*>(
            Common::RecordTextAddress(record, reinterpret_cast<const ContentRecord*>(record)->content));
    }
    return Common::GetModuleString(record, name);
}

const char* ContentFieldNames(const Common::ErrorRecord*) { return "content,$module"; }

const Common::ErrorRecordOps kContentOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetContentMessage,
    Common::GetNoNumber,        GetContent,                     Common::GetNoWideString,
    ContentFieldNames,
};

}  // namespace

Common::Error MakeContentError(Common::ErrorCode code, const char16_t* message, const char* content,
                               Common::ErrorLocation location) {
    if (code == 0) return Common::Error();
    const Common::RecordText texts[2] = {Common::PlanRecordText(message), Common::PlanRecordText(content)};
    // Each offset pairs with the text at the same index, message first, so the two arrays must
    // stay in step.
    const std::size_t offsets[2] = {offsetof(ContentRecord, base.message), offsetof(ContentRecord, content)};
    Common::ErrorRecord* record = Common::AllocateRecordWithTexts(sizeof(ContentRecord), code, &kContentOps,
                                                                  location, texts, offsets, 2);
    // When no record can be allocated, the shared out-of-memory record is given an extra
    // reference, which Adopt then owns.
    if (record == nullptr) {
        record = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(record);
    }
    return Common::Error::Adopt(record);
}

}  // namespace Storage
}  // namespace Network
