/*
 * Builds error records that carry one or two narrow path texts beside the UTF-16 message.
 * MakeRecord plans each text and asks the record allocator for a PathRecord of the right size,
 * passing an offset for each text's field. It then wraps the record. The ops tables route field
 * lookups by name to those fields and fall back to the module string. If allocation fails, the
 * shared out-of-memory record is retained and returned instead, so that the error can release it
 * like any other.
 */
#include "core/file/path_error.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/common/error_record.h"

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
    return static_cast<const char*>(Common::RecordTextAddress(record, field));
}

void GetPathMessage(const Common::ErrorRecord* record, std::u16string& out) {
    // The message field is read as a UTF-16 string; the paths play no part in the message.
    out.assign(static_cast<const char16_t*>(Common::MessageAddress(Common::AsMessageRecord(record))));
}

const char* GetOnePath(const Common::ErrorRecord* record, const char* name) {
    // A null name, or any name other than path, falls through to the module lookup.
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

// The two tables share every entry except the path lookup and the field-name list.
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

template <std::size_t Paths>
Common::Error MakeRecord(Common::ErrorCode code, const char16_t* message,
                         const char* const (&paths)[Paths], const Common::ErrorRecordOps* ops,
                         Common::ErrorLocation location) {
    // Code 0 means success, so no record is made.
    if (code == 0) return Common::Error();
    Common::RecordText texts[Paths + 1];
    std::size_t offsets[Paths + 1];
    texts[0] = Common::PlanRecordText(message);
    // Text 0 is the message, and texts 1 to Paths go to consecutive 64-bit slots. For two paths,
    // the second path lands at offsetof(paths) + 8.
    offsets[0] = offsetof(PathRecord<Paths>, base.message);
    for (std::size_t i = 0; i < Paths; ++i) {
        texts[i + 1] = Common::PlanRecordText(paths[i]);
        offsets[i + 1] = offsetof(PathRecord<Paths>, paths) + i * sizeof(std::uint64_t);
    }
    Common::ErrorRecord* base = Common::AllocateRecordWithTexts(sizeof(PathRecord<Paths>), code, ops,
                                                                location, texts, offsets, Paths + 1);
    if (base == nullptr) {
        base = Common::GetOutOfMemoryRecord();
        Common::RetainErrorRecord(base);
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
