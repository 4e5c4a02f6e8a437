// The mount's configuration file, read as the mount reads it, up to the
// identity-service client with its credentials: nothing is sent, no
// catalogue is asked for, and the lock directory is not touched.
//
// The readers of the user and client settings are private to the
// configuration reader; the target walks the same elements with the same
// helpers (element texts, decimal numbers) that they use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/xml_document.h"
#include "core/file/xml_node.h"
#include "core/file/xml_parse_error.h"
#include "core/network/storage/backend/rio_dir/swift/param_parser.h"
#include "core/network/storage/common/rest/buf_ifile.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/keystone_client.h"

namespace {

std::u16string TextOf(const XmlNode* element) {
    return element != nullptr ? Network::Storage::GetElementText(*element) : std::u16string();
}

std::uint64_t NumberOf(const XmlNode* element) { return Network::Storage::ParseDecimal(TextOf(element)); }

void ReadSettings(const XmlNode* settings) {
    if (const XmlNode* user = FindChild(settings, "UserSettings")) {
        (void)TextOf(FindChild(user, "HomePath"));
        (void)NumberOf(FindChild(user, "Administrator"));
        (void)TextOf(FindChild(user, "ChunkStoragePath"));
    }
    if (const XmlNode* client = FindChild(settings, "ClientSettings")) {
        (void)NumberOf(FindChild(client, "FileChunkSize"));
        (void)NumberOf(FindChild(client, "MaxParallelReads"));
        (void)NumberOf(FindChild(client, "MaxParallelWrites"));
    }
    (void)TextOf(FindChild(settings, "LockStorageDirectory"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network::Storage::buf_ifile<std::uint8_t> input(data, size);
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    if (!ParseXmlDocument(root, input, line, column)) {
        const Common::Error error =
            MakeXmlParseError(Common::MakeErrorLocation("tests/fuzz", "Configuration", 1), line, column);
        (void)Common::ErrorToString(error);
        return 0;
    }
    if (!root || root->name != "SwiftSettings") return 0;
    ReadSettings(root.get());
    try {
        const std::shared_ptr<Network::Storage::Swift::Keystone::Client> client =
            Network::Storage::Swift::GetKeystoneClient(root.get());
        (void)client;
    } catch (const Common::Error& error) {
        (void)Common::ErrorToString(error);
    }
    return 0;
}
