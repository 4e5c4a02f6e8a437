#include "core/file/xml_parse_error.h"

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
    return reinterpret_cast<const XmlParseRecord*>(record);
}

void GetParseMessage(const Common::ErrorRecord* record, std::u16string& out) {
    const void* message = Common::MessageAddress(Common::AsMessageRecord(record));
    out.assign(static_cast<const char16_t*>(message));
}

std::uint64_t GetPosition(const Common::ErrorRecord* record, const char* name) {
    if (name == nullptr) return 0;
    if (std::strcmp(name, "line") == 0) return AsParseRecord(record)->line;
    if (std::strcmp(name, "column") == 0) return AsParseRecord(record)->column;
    return 0;
}

const char* ParseFieldNames(const Common::ErrorRecord*) { return "line,column,$module"; }

const Common::ErrorRecordOps kParseOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetParseMessage,
    GetPosition,                Common::GetModuleString,        Common::GetNoWideString,
    ParseFieldNames,
};

}  // namespace

Common::Error MakeXmlParseError(Common::ErrorLocation location, std::uint32_t line,
                                std::uint32_t column) {
    static const char16_t kEmptyMessage[] = u"";
    const char16_t* message = Common::GetMessageText(Common::MessageKey::XmlParseFailed);
    // Catalogue texts are referenced; anything else is copied behind the
    // positions, as for every message record.
    const bool copy = message != nullptr && !Common::IsCatalogueText(message);
    const std::size_t message_bytes =
        copy ? (std::char_traits<char16_t>::length(message) + 1) * sizeof(char16_t) : 0;
    Common::ErrorRecord* base =
        Common::AllocateErrorRecord(sizeof(XmlParseRecord) + message_bytes,
                                    Common::ConfigErrorCode::Invalid, &kParseOps, location);
    if (base == nullptr) {
        base = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(base);
        return Common::Error::Adopt(base);
    }
    auto* record = reinterpret_cast<XmlParseRecord*>(base);
    if (copy) {
        std::memcpy(reinterpret_cast<char*>(record) + sizeof(XmlParseRecord), message,
                    message_bytes);
        record->base.message = sizeof(XmlParseRecord);
    } else {
        record->base.message =
            reinterpret_cast<std::uintptr_t>(message != nullptr ? message : kEmptyMessage);
    }
    record->line = line;
    record->column = column;
    return Common::Error::Adopt(base);
}
