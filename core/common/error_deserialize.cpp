// Common::Error::Deserialize: rebuilds an error chain from its serialised
// form as records of the named-fields kind.
//
// Serialised form (little-endian): u8 version (1); then per record a u32
// code (0 ends the chain), a u64 tag, a NUL-terminated UTF-8 message and
// fields, each a NUL-terminated name (empty: end of fields), a type byte and
// a value ('N' u64, 'A' narrow text, 'W' UTF-8 text kept as UTF-16).
//
// A named-fields record, behind the fixed fields of a message record: a u32
// offset of the names list, one u32 offset per field, the UTF-16 message, the
// comma-separated names list and the values (type byte, then data; UTF-16
// data starts on an even offset).

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_record.h"
#include "core/common/intern_string.h"
#include "core/common/non_copyable.h"
#include "core/common/text_conversion.h"

namespace Common {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint32_t kMinimumBlob = 13;
constexpr std::uint32_t kRecordHead = 12;  // code and tag
constexpr std::size_t kNamesOffsetAt = sizeof(MessageErrorRecord);
constexpr std::size_t kFieldOffsetsAt = kNamesOffsetAt + sizeof(std::uint32_t);

// A byte buffer that can be appended to and patched.
class Buffer {
public:
    // Appends size bytes of data, or zeros when data is null. False when
    // memory runs out.
    virtual bool Append(const void* data, std::size_t size) = 0;
    virtual void Write(std::size_t offset, const void* data, std::size_t size) = 0;
    virtual std::size_t Size() const = 0;
    virtual ~Buffer() = default;
};

class DynamicBuffer final : public Buffer, public NonCopyable {
public:
    DynamicBuffer() = default;
    ~DynamicBuffer() override { std::free(data_); }

    bool Append(const void* data, std::size_t size) override {
        const std::size_t needed = size_ + size;
        if (needed > capacity_) {
            const std::size_t grown = capacity_ + capacity_ / 2;
            const std::size_t capacity = needed > grown ? needed : grown;
            void* memory = std::realloc(data_, capacity);
            if (memory == nullptr) return false;
            data_ = static_cast<std::uint8_t*>(memory);
            capacity_ = capacity;
        }
        if (size != 0) {
            if (data != nullptr) {
                std::memcpy(data_ + size_, data, size);
            } else {
                std::memset(data_ + size_, 0, size);
            }
        }
        size_ = needed;
        return true;
    }

    void Write(std::size_t offset, const void* data, std::size_t size) override {
        std::memcpy(data_ + offset, data, size);
    }

    std::size_t Size() const override { return size_; }
    const std::uint8_t* Data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Reads the blob; every read checks the bytes are there.
class BlobReader {
public:
    BlobReader(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {}

    std::uint32_t Remaining() const { return size_ - position_; }

    bool ReadByte(std::uint8_t* value) { return ReadBytes(value, 1); }
    bool ReadU32(std::uint32_t* value) { return ReadLittleEndian(value); }
    bool ReadU64(std::uint64_t* value) { return ReadLittleEndian(value); }

    // A NUL-terminated text; false when the blob ends before the NUL.
    bool ReadText(const char** text) {
        const void* nul = std::memchr(data_ + position_, 0, Remaining());
        if (nul == nullptr) return false;
        *text = reinterpret_cast<const char*>(data_ + position_);
        position_ = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - data_) + 1;
        return true;
    }

private:
    bool ReadBytes(std::uint8_t* out, std::uint32_t count) {
        if (Remaining() < count) return false;
        std::memcpy(out, data_ + position_, count);
        position_ += count;
        return true;
    }

    template <typename Integer>
    bool ReadLittleEndian(Integer* value) {
        std::uint8_t bytes[sizeof(Integer)];
        if (!ReadBytes(bytes, sizeof(Integer))) return false;
        *value = 0;
        for (std::size_t i = sizeof(Integer); i-- > 0;) *value = (*value << 8) | bytes[i];
        return true;
    }

    const std::uint8_t* data_;
    std::uint32_t size_;
    std::uint32_t position_ = 0;
};

struct Field {
    std::string name;
    std::uint8_t type;
    std::uint64_t number = 0;
    std::string narrow;
    std::u16string wide;
};

struct ParsedRecord {
    ErrorCode code = 0;
    ErrorLocation location = {0, nullptr, nullptr, 0};
    std::u16string message;
    std::vector<Field> fields;
};

// The named-fields kind.

std::uint32_t ReadOffset(const ErrorRecord* record, std::size_t at) {
    std::uint32_t offset;
    std::memcpy(&offset, reinterpret_cast<const char*>(record) + at, sizeof(offset));
    return offset;
}

// The type byte of the named field, or null.
const std::uint8_t* FindField(const ErrorRecord* record, const char* name) {
    if (name == nullptr) return nullptr;
    const auto* base = reinterpret_cast<const std::uint8_t*>(record);
    const std::size_t field_count =
        (AsMessageRecord(record)->message - kFieldOffsetsAt) / sizeof(std::uint32_t);
    const char* names = reinterpret_cast<const char*>(base + ReadOffset(record, kNamesOffsetAt));
    const std::size_t name_length = std::strlen(name);
    for (std::size_t index = 0; index < field_count; ++index) {
        const char* end = std::strchr(names, ',');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - names)
                                                  : std::strlen(names);
        if (length == name_length && std::memcmp(names, name, length) == 0) {
            return base + ReadOffset(record, kFieldOffsetsAt + index * sizeof(std::uint32_t));
        }
        if (end == nullptr) break;
        names = end + 1;
    }
    return nullptr;
}

void GetFieldsMessage(const ErrorRecord* record, std::u16string& out) {
    out.assign(static_cast<const char16_t*>(MessageAddress(AsMessageRecord(record))));
}

std::uint64_t GetFieldNumber(const ErrorRecord* record, const char* name) {
    const std::uint8_t* field = FindField(record, name);
    if (field == nullptr || *field != 'N') return 0;
    std::uint64_t value;
    std::memcpy(&value, field + 1, sizeof(value));
    return value;
}

const char* GetFieldString(const ErrorRecord* record, const char* name) {
    const std::uint8_t* field = FindField(record, name);
    if (field == nullptr || *field != 'A') return nullptr;
    return reinterpret_cast<const char*>(field + 1);
}

const char16_t* GetFieldWideString(const ErrorRecord* record, const char* name) {
    const std::uint8_t* field = FindField(record, name);
    if (field == nullptr || *field != 'W') return nullptr;
    return reinterpret_cast<const char16_t*>(field + 1);
}

const char* GetFieldNameList(const ErrorRecord* record) {
    return reinterpret_cast<const char*>(record) + ReadOffset(record, kNamesOffsetAt);
}

const ErrorRecordOps kNamedFieldsOps = {
    DestroyErrorRecord, CloneErrorRecordBySize, GetFieldsMessage,  GetFieldNumber,
    GetFieldString,     GetFieldWideString,     GetFieldNameList,
};

// Lays out the trailing data of a named-fields record; false when memory
// runs out.
bool LayOut(const ParsedRecord& parsed, DynamicBuffer& buffer, std::uint32_t* message_offset) {
    const std::size_t count = parsed.fields.size();
    if (!buffer.Append(nullptr, kFieldOffsetsAt + count * sizeof(std::uint32_t))) return false;

    *message_offset = static_cast<std::uint32_t>(buffer.Size());
    if (!buffer.Append(parsed.message.c_str(), (parsed.message.size() + 1) * sizeof(char16_t))) {
        return false;
    }

    const auto names_offset = static_cast<std::uint32_t>(buffer.Size());
    buffer.Write(kNamesOffsetAt, &names_offset, sizeof(names_offset));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = parsed.fields[i].name;
        if ((i != 0 && !buffer.Append(",", 1)) || !buffer.Append(name.data(), name.size())) {
            return false;
        }
    }
    if (!buffer.Append(nullptr, 1)) return false;

    for (std::size_t i = 0; i < count; ++i) {
        const Field& field = parsed.fields[i];
        // UTF-16 data must start on an even offset.
        if (field.type == 'W' && (buffer.Size() + 1) % 2 != 0 && !buffer.Append(nullptr, 1)) {
            return false;
        }
        const auto offset = static_cast<std::uint32_t>(buffer.Size());
        buffer.Write(kFieldOffsetsAt + i * sizeof(std::uint32_t), &offset, sizeof(offset));
        if (!buffer.Append(&field.type, 1)) return false;
        bool appended = false;
        switch (field.type) {
            case 'N':
                appended = buffer.Append(&field.number, sizeof(field.number));
                break;
            case 'A':
                appended = buffer.Append(field.narrow.c_str(), field.narrow.size() + 1);
                break;
            default:
                appended =
                    buffer.Append(field.wide.c_str(), (field.wide.size() + 1) * sizeof(char16_t));
                break;
        }
        if (!appended) return false;
    }
    return true;
}

// One record of the named-fields kind; the out-of-memory record when it
// cannot be made.
ErrorRecord* BuildRecord(const ParsedRecord& parsed) {
    DynamicBuffer buffer;
    std::uint32_t message_offset = 0;
    ErrorRecord* record = nullptr;
    if (LayOut(parsed, buffer, &message_offset)) {
        record = AllocateErrorRecord(buffer.Size(), parsed.code, &kNamedFieldsOps, parsed.location);
    }
    if (record == nullptr) {
        record = GetOutOfMemoryRecord();
        RetainErrorRecord(record);
        return record;
    }
    std::memcpy(reinterpret_cast<std::uint8_t*>(record) + kNamesOffsetAt,
                buffer.Data() + kNamesOffsetAt, buffer.Size() - kNamesOffsetAt);
    AsMessageRecord(record)->message = message_offset;
    return record;
}

// Reads the fields of one record; false when the record is cut short or
// damaged.
bool ReadFields(BlobReader& reader, ParsedRecord& parsed) {
    for (;;) {
        const char* name;
        if (!reader.ReadText(&name)) return false;
        if (*name == '\0') return true;
        Field field;
        if (!reader.ReadByte(&field.type)) return false;
        field.name = name;
        const char* text = nullptr;
        switch (field.type) {
            case 'N':
                if (!reader.ReadU64(&field.number)) return false;
                break;
            case 'A':
                if (!reader.ReadText(&text)) return false;
                field.narrow = text;
                break;
            case 'W':
                if (!reader.ReadText(&text)) return false;
                Utf8ToUtf16(field.wide, text);
                break;
            default:
                return false;
        }
        if (field.type == 'A' && field.name == "$file") {
            parsed.location.file = InternString(text);
        } else if (field.type == 'A' && field.name == "$func") {
            parsed.location.function = InternString(text);
        } else if (field.type == 'N' && field.name == "$line") {
            parsed.location.line = static_cast<std::uint32_t>(field.number);
        } else {
            parsed.fields.push_back(std::move(field));
        }
    }
}

bool ReadRecord(BlobReader& reader, ParsedRecord& parsed) {
    const char* message;
    if (!reader.ReadU64(&parsed.location.tag) || !reader.ReadText(&message)) return false;
    Utf8ToUtf16(parsed.message, message);
    return ReadFields(reader, parsed);
}

}  // namespace

Error Error::Deserialize(const std::uint8_t* blob, std::uint32_t size) {
    if (blob == nullptr || size < kMinimumBlob || blob[0] != kVersion) return Error();
    BlobReader reader(blob + 1, size - 1);
    Error result;
    ErrorRecord* last = nullptr;
    try {
        while (reader.Remaining() >= kRecordHead) {
            ParsedRecord parsed;
            if (!reader.ReadU32(&parsed.code) || parsed.code == 0) break;
            if (!ReadRecord(reader, parsed)) break;
            ErrorRecord* record = BuildRecord(parsed);
            if (last == nullptr) {
                result = Adopt(record);
            } else {
                last->reason = record;
            }
            // The shared out-of-memory record takes no reason.
            if (record == GetOutOfMemoryRecord()) break;
            last = record;
        }
    } catch (const std::bad_alloc&) {
        // Keep the records completed so far.
    }
    return result;
}

}  // namespace Common
