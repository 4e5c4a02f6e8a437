#include "core/file/unix/name_conversion.h"

#include <langinfo.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/common/recursive_mutex.h"

namespace {

constexpr char16_t kFirstEscape = 0xF880;
constexpr char16_t kLastEscape = 0xF8FF;
constexpr char16_t kEscapeBase = 0xF800;

bool IsEscape(char16_t unit) { return unit >= kFirstEscape && unit <= kLastEscape; }

// The unit a byte travels as when it is not decoded: ASCII stays itself.
char16_t EscapeOf(unsigned char byte) {
    return static_cast<char16_t>(byte < 0x80 ? byte : (kEscapeBase | byte));
}

// Every use of the converter holds this; made by the static set-up.
Common::RecursiveMutex g_converter_mutex;

// Opened on the first conversion that needs it and kept for the life of the
// process. Written under the mutex; read without it by the ASCII shortcut.
std::atomic<UConverter*> g_converter{nullptr};

// Bytes the code set cannot decode become U+F800 | byte, ASCII bytes stay.
void ToUnicodeEscapeCallback(const void* /*context*/, UConverterToUnicodeArgs* arguments,
                             const char* code_units, int32_t length,
                             UConverterCallbackReason reason, UErrorCode* error) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *error = U_ZERO_ERROR;
    for (int32_t i = 0; i < length && U_SUCCESS(*error); ++i) {
        const UChar unit = EscapeOf(static_cast<unsigned char>(code_units[i]));
        // Each unit is marked as coming from its own byte.
        ucnv_cbToUWriteUChars(arguments, &unit, 1, i, error);
    }
}

// An escape unit is written back as its byte; anything else the code set
// cannot encode stays an error and fails the conversion.
void FromUnicodeEscapeCallback(const void* /*context*/, UConverterFromUnicodeArgs* arguments,
                               const UChar* /*code_units*/, int32_t /*length*/,
                               UChar32 code_point, UConverterCallbackReason reason,
                               UErrorCode* error) {
    if (reason != UCNV_UNASSIGNED || code_point < kFirstEscape || code_point > kLastEscape) return;
    *error = U_ZERO_ERROR;
    const char byte = static_cast<char>(code_point & 0xFF);
    ucnv_cbFromUWriteBytes(arguments, &byte, 1, 0, error);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The converter for the code set of the calling thread's LC_CTYPE locale.
// ICU's own default converter is fixed to UTF-8 on this platform whatever
// the locale says, so the code set is named explicitly. A process that
// never chose a locale (ASCII, the C locale) gets ICU's default, so that
// today's UTF-8 names still cross; so does a code set unknown to ICU.
UConverter* OpenConverter() {
    const char* code_set = nl_langinfo(CODESET);
    const bool plain_ascii = code_set == nullptr || code_set[0] == '\0' ||
                             std::strcmp(code_set, "ANSI_X3.4-1968") == 0 ||
                             std::strcmp(code_set, "US-ASCII") == 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(
        ucnv_open(plain_ascii ? nullptr : code_set, &status));
    if (U_FAILURE(status) || !converter) {
        status = U_ZERO_ERROR;
        converter.reset(ucnv_open(nullptr, &status));
        if (U_FAILURE(status) || !converter) return nullptr;
    }
    ucnv_setFromUCallBack(converter.get(), FromUnicodeEscapeCallback, nullptr, nullptr, nullptr,
                          &status);
    ucnv_setToUCallBack(converter.get(), ToUnicodeEscapeCallback, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) return nullptr;
    return converter.release();
}

// The shared converter, opened if needed; null when it cannot be opened (the
// next call tries again). The caller holds the converter mutex.
UConverter* Converter() {
    UConverter* converter = g_converter.load(std::memory_order_relaxed);
    if (converter == nullptr) {
        converter = OpenConverter();
        g_converter.store(converter, std::memory_order_release);
    }
    return converter;
}

// Names of ASCII and escape units need no converter: each unit is its byte
// in any ASCII-compatible code set. False when another unit occurs.
bool ConvertWithoutConverter(const char16_t* text, std::string& bytes) {
    std::size_t length = 0;
    for (; text[length] != 0; ++length) {
        if (text[length] >= 0x80 && !IsEscape(text[length])) return false;
    }
    bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
    return true;
}

// Appends the run encoded with the converter; false when it cannot be.
bool AppendRun(UConverter* converter, const char16_t* run, int32_t length, std::string& bytes) {
    const icu::UnicodeString text(false, run, length);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = text.extract(nullptr, 0, converter, status);
    if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(needed) + 1]);
    status = U_ZERO_ERROR;
    text.extract(buffer.get(), needed + 1, converter, status);
    if (U_FAILURE(status)) return false;
    bytes.append(buffer.get(), std::strlen(buffer.get()));
    return true;
}

// Decodes the bytes with the converter; starts[i] is the index of the byte
// where the character of units[i] begins. False when the conversion fails.
bool Decode(UConverter* converter, const char* bytes, int32_t length, std::u16string& units,
            std::vector<int32_t>& starts) {
    // Our escapes give one unit per byte; a code set may give more.
    std::size_t capacity = static_cast<std::size_t>(length) * 2 + 1;
    for (;;) {
        units.resize(capacity);
        starts.resize(capacity);
        ucnv_resetToUnicode(converter);
        UChar* target = units.data();
        const char* source = bytes;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, units.data() + capacity, &source, bytes + length,
                       starts.data(), true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity *= 2;
            continue;
        }
        if (U_FAILURE(status)) return false;
        const auto written = static_cast<std::size_t>(target - units.data());
        units.resize(written);
        starts.resize(written);
        return true;
    }
}

// Reverse conversion writes every unit of the escape range as one byte. A
// character of that range decoded from a valid sequence would thus come back
// as another name, so it travels as the escapes of its own bytes instead.
// An escape written for an undecodable byte is already the escape of its
// byte and stays as it is.
std::u16string EscapeDecodedEscapeUnits(const char* bytes, int32_t length,
                                        const std::u16string& units,
                                        const std::vector<int32_t>& starts) {
    std::u16string text;
    text.reserve(units.size());
    std::size_t first = 0;
    while (first < units.size()) {
        // The units of one character share its start.
        std::size_t end = first + 1;
        while (end < units.size() && starts[end] == starts[first]) ++end;
        const int32_t start = starts[first];
        const int32_t next = end < units.size() ? starts[end] : length;
        bool in_escape_range = false;
        for (std::size_t i = first; i < end; ++i) in_escape_range |= IsEscape(units[i]);
        if (in_escape_range && start >= 0 && next > start) {
            for (int32_t i = start; i < next; ++i) {
                text.push_back(EscapeOf(static_cast<unsigned char>(bytes[i])));
            }
        } else {
            text.append(units, first, end - first);
        }
        first = end;
    }
    return text;
}

}  // namespace

std::u16string NativeToWidePath(const char* bytes) {
    if (bytes == nullptr) return {};
    Common::RecursiveMutexLocker lock(g_converter_mutex);
    UConverter* converter = Converter();
    if (converter == nullptr) return {};
    const auto length = static_cast<int32_t>(std::strlen(bytes));
    std::u16string units;
    std::vector<int32_t> starts;
    if (!Decode(converter, bytes, length, units, starts)) return {};
    return EscapeDecodedEscapeUnits(bytes, length, units, starts);
}

std::string WideToNativePath(const char16_t* text) {
    if (text == nullptr) return {};
    std::string bytes;
    if (g_converter.load(std::memory_order_acquire) == nullptr &&
        ConvertWithoutConverter(text, bytes)) {
        return bytes;
    }

    Common::RecursiveMutexLocker lock(g_converter_mutex);
    UConverter* converter = Converter();
    if (converter == nullptr) return {};
    bytes.clear();
    const char16_t* run = text;
    for (const char16_t* unit = text;; ++unit) {
        if (*unit != 0 && !IsEscape(*unit)) continue;
        if (unit != run && !AppendRun(converter, run, static_cast<int32_t>(unit - run), bytes)) {
            return {};
        }
        if (*unit == 0) break;
        bytes.push_back(static_cast<char>(*unit & 0xFF));
        run = unit + 1;
    }
    return bytes;
}
