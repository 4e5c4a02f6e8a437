/*
 * Builds the error value reported when an XML document cannot be read. The record is a message
 * record followed by two 64-bit positions, and kParseOps routes the error system's lookups to it:
 * the message comes from the stored text, the numeric fields "line" and "column" come from the
 * positions, and the other entries reuse the plain record's handlers. MakeXmlParseError plans the
 * catalogue text, allocates the record with that text placed at base.message, and then fills in
 * the positions. If allocation fails, it returns the shared out-of-memory record instead.
 */
#include "core/file/xml_parse_error.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/common/error_record.h"
#include "core/common/message_catalogue.h"

namespace {

// Behind the message field: the two positions. A message that is not a
// catalogue text follows them.
struct XmlParseRecord {
    Common::MessageErrorRecord base;
    std::uint64_t line;
    std::uint64_t column;
};

const XmlParseRecord* AsParseRecord(const Common::ErrorRecord* record) {
    // Valid only for records allocated by MakeXmlParseError with sizeof(XmlParseRecord). The
    // message record sits at offset 0, so the base pointer is also the whole record's address.
    return reinterpret_cast<const XmlParseRecord*>(record);
}

void GetParseMessage(const Common::ErrorRecord* record, std::u16string& out) {
    const void* message = Common::MessageAddress(Common::AsMessageRecord(record));
    // The stored text is read as a NUL-terminated UTF-16 string; assign copies units up to the
    // first zero unit.
    out.assign(static_cast<const char16_t*>(message));
}

// Names are compared whole and case-sensitively, so "Line" or "line," answers 0, the same as a
// null name.
std::uint64_t GetPosition(const Common::ErrorRecord* record, const char* name) {
    if (name == nullptr) return 0;
    if (std::strcmp(name, "line") == 0) return AsParseRecord(record)->line;
    if (std::strcmp(name, "column") == 0) return AsParseRecord(record)->column;
    return 0;
}

const char* ParseFieldNames(const Common::ErrorRecord*) { return "line,column,$module"; }

// Aggregate initialisation is positional: each entry fills the ErrorRecordOps member in
// declaration order, so reordering the list reassigns the handlers.
const Common::ErrorRecordOps kParseOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetParseMessage,
    GetPosition,                Common::GetModuleString,        Common::GetNoWideString,
    ParseFieldNames,
};

}  // namespace

Common::Error MakeXmlParseError(Common::ErrorLocation location, std::uint32_t line,
                                std::uint32_t column) {
    const Common::RecordText message =
        Common::PlanRecordText(Common::GetMessageText(Common::MessageKey::XmlParseFailed));
    // The allocator is told where the single planned text belongs through its byte offset inside
    // the record; the count 1 matches the one text and the one offset.
    const std::size_t offset = offsetof(XmlParseRecord, base.message);
    Common::ErrorRecord* base = Common::AllocateRecordWithTexts(
        sizeof(XmlParseRecord), Common::ConfigErrorCode::Invalid, &kParseOps, location, &message, &offset, 1);
    // The shared out-of-memory record is retained before it is adopted, and the positions are not
    // recorded.
    if (base == nullptr) {
        base = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(base);
        return Common::Error::Adopt(base);
    }
    auto* record = reinterpret_cast<XmlParseRecord*>(base);
    // The 32-bit arguments widen into the 64-bit fields unchanged.
    record->line = line;
    record->column = column;
    return Common::Error::Adopt(base);
}
