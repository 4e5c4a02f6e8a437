// The deserializer of error records: any bytes rebuild a chain of records,
// every record of which must answer its code, message, site and fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace {

void ReadFields(const Common::Error& error) {
    (void)error.Code();
    (void)error.Message();
    const Common::ErrorLocation location = error.Location();
    (void)location;
    (void)Common::ErrorToString(error);
    const char* names = error.GetFieldNames();
    if (names == nullptr) return;
    // Ask for every listed field in each of its three forms.
    const std::string list(names);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        (void)error.GetNumber(name.c_str());
        if (const char* text = error.GetString(name.c_str())) (void)std::string(text);
        if (const char16_t* wide = error.GetWideString(name.c_str())) (void)std::u16string(wide);
        start = comma + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const Common::Error chain = Common::Error::Deserialize(data, static_cast<std::uint32_t>(size));
    int depth = 0;
    for (Common::Error error = chain; error.Failed() && depth < 10000; error = error.Cause(), ++depth) {
        ReadFields(error);
    }
    // A copy that changes clones the shared records.
    Common::Error changed = chain;
    changed.AttachCause(Common::Error(0x40001, Common::MakeErrorLocation("tests/fuzz", "Test", 1)));
    ReadFields(changed);
    return 0;
}
