/*
 * Implements the shared machinery of error records: allocation on the malloc heap with the fixed
 * fields filled in, atomic reference counting where a release walks down the reason chain, copying
 * for clones, and the default ops entries that kinds put in their tables. Each text a record keeps
 * is first planned, which decides once whether it is referenced or copied. AllocateRecordWithTexts
 * then sizes the allocation from those plans and stores either an offset into the record or an
 * address. RecordTextAddress later tells these apart by comparing the field with the record's
 * size.
 */
#include "core/common/error_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/message_catalogue.h"

namespace Common {

const char kModuleName[] = "zov_backend_swift_lxa64_1";

namespace {

// Clones of the shared out-of-memory record come from CloneErrorRecordBySize, so they are ordinary
// heap records that DestroyErrorRecord can free.
const ErrorRecordOps kOutOfMemoryOps = {
    DestroyErrorRecord, CloneErrorRecordBySize, GetNoMessage,        GetNoNumber,
    GetModuleString,    GetNoWideString,        GetModuleFieldNames,
};

// Starts with one reference of its own that is never released, so holders
// can never bring it to 0.
ErrorRecord g_out_of_memory = {
    1, CommonErrorCode::OutOfMemory, nullptr, &kOutOfMemoryOps, {0, nullptr, nullptr, 0},
    sizeof(ErrorRecord),
};

// A null text is planned as one of these, referenced by address with copy_bytes 0, so the record
// never grows for it.
const char kEmptyNarrow[] = "";
const char16_t kEmptyWide[] = u"";

template <typename Char>
std::size_t TextLength(const Char* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// For example, "abc" plans 4 copy bytes and u"ab" plans (2 + 1) * 2 = 6, because the terminator is
// copied too.
template <typename Char>
RecordText Plan(const Char* text, const Char* empty) {
    if (text == nullptr) return {empty, 0};
    if (IsCatalogueText(text)) return {text, 0};
    return {text, (TextLength(text) + 1) * sizeof(Char)};
}

}  // namespace

ErrorRecord* GetOutOfMemoryRecord() noexcept { return &g_out_of_memory; }

void RetainErrorRecord(ErrorRecord* record) noexcept {
    __atomic_add_fetch(&record->refs, 1, __ATOMIC_RELAXED);
}

// The reason is read before Destroy frees the record. The reference the dead record held on its
// reason is then dropped on the next pass, so long chains are freed without recursion.
void ReleaseErrorRecord(ErrorRecord* record) noexcept {
    while (record != nullptr) {
        // Acquire-release ordering makes the thread that reaches 0 see every write other holders
        // made before they let go.
        if (__atomic_sub_fetch(&record->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
        ErrorRecord* reason = record->reason;
        record->ops->Destroy(record);
        record = reason;
    }
}

std::uint64_t ErrorRecordRefs(const ErrorRecord* record) noexcept {
    return __atomic_load_n(&record->refs, __ATOMIC_ACQUIRE);
}

// Sizes below the fixed fields, or beyond what the 32-bit size field can record, are refused
// rather than truncated.
ErrorRecord* AllocateErrorRecord(std::size_t size, ErrorCode code, const ErrorRecordOps* ops,
                                 ErrorLocation location) noexcept {
    if (size < sizeof(ErrorRecord) || size > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;
    }
    void* memory = std::malloc(size);
    if (memory == nullptr) return nullptr;
    // The record lives in malloc memory and DestroyErrorRecord only calls free, so no destructor
    // runs.
    auto* record = new (memory) ErrorRecord;
    record->refs = 1;
    record->code = code;
    record->reason = nullptr;
    record->ops = ops;
    record->location = location;
    record->size = static_cast<std::uint32_t>(size);
    return record;
}

void DestroyErrorRecord(ErrorRecord* record) { std::free(record); }

ErrorRecord* CopyErrorRecord(const ErrorRecord* record, std::size_t size) noexcept {
    void* memory = std::malloc(size);
    if (memory == nullptr) return nullptr;
    // The count is the one field that other holders change while the record
    // is shared, so it is not read: everything behind it is copied.
    constexpr std::size_t kBehindCount = offsetof(ErrorRecord, code);
    static_assert(offsetof(ErrorRecord, refs) == 0 && kBehindCount == sizeof(ErrorRecord::refs),
                  "the count leads the record");
    std::memcpy(static_cast<char*>(memory) + kBehindCount,
                reinterpret_cast<const char*>(record) + kBehindCount, size - kBehindCount);
    auto* copy = static_cast<ErrorRecord*>(memory);
    copy->refs = 1;
    // A copied reason pointer would hold a reference nobody counted, and releasing the copy would
    // then drop the original's reference a second time.
    copy->reason = nullptr;
    return copy;
}

ErrorRecord* CloneErrorRecordBySize(const ErrorRecord* record) {
    // Text fields that hold offsets stay valid in the copy because they are measured from the
    // record's start.
    return CopyErrorRecord(record, record->size);
}

void GetNoMessage(const ErrorRecord*, std::u16string& out) { out.clear(); }

std::uint64_t GetNoNumber(const ErrorRecord*, const char*) { return 0; }

const char* GetModuleString(const ErrorRecord*, const char* name) {
    return name != nullptr && std::strcmp(name, "$module") == 0 ? kModuleName : nullptr;
}

const char16_t* GetNoWideString(const ErrorRecord*, const char*) { return nullptr; }

const char* GetModuleFieldNames(const ErrorRecord*) { return "$module"; }

RecordText PlanRecordText(const char* text) noexcept { return Plan(text, kEmptyNarrow); }

RecordText PlanRecordText(const char16_t* text) noexcept { return Plan(text, kEmptyWide); }

// Example: with a fixed size F and one copied "abc", the allocation is F + 4, the text lands at F
// and the field stores F, which is below the size and so reads back as an offset.
ErrorRecord* AllocateRecordWithTexts(std::size_t fixed_size, ErrorCode code, const ErrorRecordOps* ops,
                                     ErrorLocation location, const RecordText* texts,
                                     const std::size_t* field_offsets, std::size_t count) noexcept {
    std::size_t size = fixed_size;
    for (std::size_t i = 0; i < count; ++i) size += texts[i].copy_bytes;
    ErrorRecord* record = AllocateErrorRecord(size, code, ops, location);
    if (record == nullptr) return nullptr;
    char* const start = reinterpret_cast<char*>(record);
    std::size_t next = fixed_size;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t field;
        if (texts[i].copy_bytes != 0) {
            std::memcpy(start + next, texts[i].text, texts[i].copy_bytes);
            field = next;
            next += texts[i].copy_bytes;
        } else {
            field = reinterpret_cast<std::uintptr_t>(texts[i].text);
        }
        // The field is written with memcpy at a byte offset that the kind supplies.
        std::memcpy(start + field_offsets[i], &field, sizeof(field));
    }
    return record;
}

const void* RecordTextAddress(const ErrorRecord* record, std::uint64_t field) noexcept {
    // Values below the record's size are offsets; anything else is taken as an address.
    if (field < record->size) return reinterpret_cast<const char*>(record) + field;
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(field));
}

MessageErrorRecord* AllocateMessageRecord(ErrorCode code, const char* text,
                                          const ErrorRecordOps* ops,
                                          ErrorLocation location) noexcept {
    const RecordText message = PlanRecordText(text);
    const std::size_t offset = offsetof(MessageErrorRecord, message);
    return AsMessageRecord(
        AllocateRecordWithTexts(sizeof(MessageErrorRecord), code, ops, location, &message, &offset, 1));
}

MessageErrorRecord* AllocateMessageRecord(ErrorCode code, const char16_t* text,
                                          const ErrorRecordOps* ops,
                                          ErrorLocation location) noexcept {
    const RecordText message = PlanRecordText(text);
    const std::size_t offset = offsetof(MessageErrorRecord, message);
    return AsMessageRecord(
        AllocateRecordWithTexts(sizeof(MessageErrorRecord), code, ops, location, &message, &offset, 1));
}

const void* MessageAddress(const MessageErrorRecord* record) noexcept {
    return RecordTextAddress(&record->base, record->message);
}

}  // namespace Common
