#include "core/file/path_error.h"

#include <cstring>
#include <initializer_list>

#include "core/common/error_record.h"
#include "core/common/message_catalogue.h"

namespace {

// Behind the message field: one text field per path, each an offset into
// the record or the address of a catalogue text.
template <std::size_t Paths>
struct PathRecord {
    Common::MessageErrorRecord base;
    std::uint64_t paths[Paths];
};

template <std::size_t Paths>
const PathRecord<Paths>* AsPathRecord(const Common::ErrorRecord* record) {
    return reinterpret_cast<const PathRecord<Paths>*>(record);
}

const char* TextAt(const Common::ErrorRecord* record, std::uint64_t field) {
    if (field < record->size) return reinterpret_cast<const char*>(record) + field;
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(field));
}

void GetPathMessage(const Common::ErrorRecord* record, std::u16string& out) {
    out.assign(static_cast<const char16_t*>(Common::MessageAddress(Common::AsMessageRecord(record))));
}

const char* GetOnePath(const Common::ErrorRecord* record, const char* name) {
    if (name != nullptr && std::strcmp(name, "path") == 0) {
        return TextAt(record, AsPathRecord<1>(record)->paths[0]);
    }
    return Common::GetModuleString(record, name);
}

const char* GetTwoPaths(const Common::ErrorRecord* record, const char* name) {
    if (name != nullptr && std::strcmp(name, "path1") == 0) {
        return TextAt(record, AsPathRecord<2>(record)->paths[0]);
    }
    if (name != nullptr && std::strcmp(name, "path2") == 0) {
        return TextAt(record, AsPathRecord<2>(record)->paths[1]);
    }
    return Common::GetModuleString(record, name);
}

const char* OnePathNames(const Common::ErrorRecord*) { return "path,$module"; }
const char* TwoPathNames(const Common::ErrorRecord*) { return "path1,path2,$module"; }

const Common::ErrorRecordOps kOnePathOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetPathMessage,
    Common::GetNoNumber,        GetOnePath,                     Common::GetNoWideString,
    OnePathNames,
};

const Common::ErrorRecordOps kTwoPathOps = {
    Common::DestroyErrorRecord, Common::CloneErrorRecordBySize, GetPathMessage,
    Common::GetNoNumber,        GetTwoPaths,                    Common::GetNoWideString,
    TwoPathNames,
};

// A text the record copies, or null when it is referenced (catalogue).
bool IsCopied(const void* text) { return text != nullptr && !Common::IsCatalogueText(text); }

template <std::size_t Paths>
Common::Error MakeRecord(Common::ErrorCode code, const char16_t* message,
                         const char* const (&paths)[Paths], const Common::ErrorRecordOps* ops,
                         Common::ErrorLocation location) {
    if (code == 0) return Common::Error();
    static const char16_t kEmptyMessage[] = u"";
    static const char kEmptyPath[] = "";
    // Decide once what is copied, so sizes and copies agree.
    const bool copy_message = IsCopied(message);
    std::size_t message_bytes = 0;
    if (copy_message) message_bytes = (std::char_traits<char16_t>::length(message) + 1) * 2;
    std::size_t path_bytes[Paths];
    std::size_t size = sizeof(PathRecord<Paths>) + message_bytes;
    for (std::size_t i = 0; i < Paths; ++i) {
        path_bytes[i] = IsCopied(paths[i]) ? std::strlen(paths[i]) + 1 : 0;
        size += path_bytes[i];
    }
    Common::ErrorRecord* base = Common::AllocateErrorRecord(size, code, ops, location);
    if (base == nullptr) {
        base = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(base);
        return Common::Error::Adopt(base);
    }
    auto* record = reinterpret_cast<PathRecord<Paths>*>(base);
    char* const start = reinterpret_cast<char*>(record);
    std::size_t next = sizeof(PathRecord<Paths>);
    if (copy_message) {
        std::memcpy(start + next, message, message_bytes);
        record->base.message = next;
        next += message_bytes;
    } else {
        record->base.message =
            reinterpret_cast<std::uintptr_t>(message != nullptr ? message : kEmptyMessage);
    }
    for (std::size_t i = 0; i < Paths; ++i) {
        if (path_bytes[i] != 0) {
            std::memcpy(start + next, paths[i], path_bytes[i]);
            record->paths[i] = next;
            next += path_bytes[i];
        } else {
            record->paths[i] =
                reinterpret_cast<std::uintptr_t>(paths[i] != nullptr ? paths[i] : kEmptyPath);
        }
    }
    return Common::Error::Adopt(base);
}

}  // namespace

Common::Error MakePathError(Common::ErrorCode code, const char16_t* message, const char* path,
                            Common::ErrorLocation location) {
    const char* const paths[1] = {path};
    return MakeRecord(code, message, paths, &kOnePathOps, location);
}

Common::Error MakeTwoPathError(Common::ErrorCode code, const char16_t* message, const char* path1,
                               const char* path2, Common::ErrorLocation location) {
    const char* const paths[2] = {path1, path2};
    return MakeRecord(code, message, paths, &kTwoPathOps, location);
}
