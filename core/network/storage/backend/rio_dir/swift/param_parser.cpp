/*
 * Reads a Swift mount's XML configuration and builds its root directory from it. The file is
 * opened relative to the current directory and must have SwiftSettings as its document element.
 * Its parts give the user settings, the client settings, an optional lock directory and a Keystone
 * client with its identity and scope. The Keystone service catalogue must offer exactly one public
 * endpoint. The Swift client connects to that endpoint and opens the root. Helpers throw
 * Common::Error; a missing required element gives ConfigErrorCode::Invalid. GetSwiftDirectory
 * catches these errors and returns them.
 */
#include "core/network/storage/backend/rio_dir/swift/param_parser.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "core/file/dir_helpers.h"
#include "core/file/unix/posixsp.h"
#include "core/file/xml_document.h"
#include "core/file/xml_node.h"
#include "core/file/xml_parse_error.h"
#include "core/include/file/file.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/client.h"
#include "core/network/storage/swift/client/client_factory.h"
#include "core/network/storage/swift/client/keystone_api_version.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "core/network/storage/swift/client/keystone_defaults.h"
#include "core/network/storage/swift/client/user_settings.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

// The source name that this file's error locations carry.
constexpr char kSource[] = "core/network/storage/backend/rio_dir/swift/param_parser";

// The lock directory could not be made usable.
constexpr Common::ErrorCode kLockDirectoryUnusable = 0x2850002;

// Marked noreturn, so callers go on after it as if the element had been found.
[[noreturn]] void ThrowInvalid(const char* function, std::uint32_t line) {
    Common::Error(Common::ConfigErrorCode::Invalid, Common::MakeErrorLocation(kSource, function, line))
        .Throw();
}

// Identifiers and URLs of the configuration are ASCII: each unit's low byte,
// ending at the first unit whose low byte is 0.
std::string NarrowText(const std::u16string& text) {
    std::string narrow;
    for (char16_t unit : text) {
        const char byte = static_cast<char>(unit & 0xFF);
        if (byte == '\0') {
            break;
        }
        narrow.push_back(byte);
    }
    return narrow;
}

std::u16string ElementText(const XmlNode* element) {
    return element != nullptr ? GetElementText(*element) : std::u16string();
}

std::uint32_t ElementNumber(const XmlNode* element) {
    // ParseDecimal's result is cast to 32 bits.
    return static_cast<std::uint32_t>(ParseDecimal(ElementText(element)));
}

bool ElementFlag(const XmlNode* element, bool missing) {
    // missing is the value used when the element is absent. A present element is true for any
    // nonzero number.
    return element != nullptr ? ElementNumber(element) != 0 : missing;
}

// A TLS check of SslSettings: on when the element is missing, else a number
// read as any other flag. A text that is no number ("true", "yes", an empty
// element) would read as 0 and so turn the check off behind the writer's
// back; it fails the mount instead, before anything is sent.
bool TlsCheck(const XmlNode* ssl, const char* name, std::uint32_t line) {
    const XmlNode* element = FindChild(ssl, name);
    if (element == nullptr) {
        return true;
    }
    std::uint64_t value = 0;
    // ParseNumber answering 0 is taken as no number; the error is located under GetKeystoneClient,
    // its caller.
    if (Common::ParseNumber(&value, ElementText(element).c_str(), 10) == 0) {
        ThrowInvalid("GetKeystoneClient", line);
    }
    // The parsed value is cast to 32 bits before the test, as ElementNumber does.
    return static_cast<std::uint32_t>(value) != 0;
}

// The text of a required element, in UTF-16.
std::u16string GetTagValue(const XmlNode* parent, const char* name) {
    const XmlNode* element = FindChild(parent, name);
    if (element == nullptr) {
        ThrowInvalid("GetTagValue", 89);
    }
    return GetElementText(*element);
}

// The text of a required element, narrowed or as a credential.
enum class TextForm { Narrow, Credential };

std::string GetTagValue(const XmlNode* parent, const char* name, TextForm form) {
    const XmlNode* element = FindChild(parent, name);
    if (element == nullptr) {
        ThrowInvalid("GetTagValue", 102);
    }
    const std::u16string text = GetElementText(*element);
    // Narrow keeps one byte per unit; Credential converts to UTF-8, so non-ASCII passwords and
    // names keep their characters.
    return form == TextForm::Narrow ? NarrowText(text) : CredentialText(text);
}

std::string OptionalCredential(const XmlNode* parent, const char* name, const char* missing) {
    const XmlNode* element = FindChild(parent, name);
    // A missing element gives the default, but an element that is present and empty gives "".
    // Callers treat "" as not set.
    return element != nullptr ? CredentialText(GetElementText(*element)) : std::string(missing);
}

// Opens, parses and checks the document element.
std::unique_ptr<XmlNode> Configuration(const char16_t* path) {
    // The path is resolved against the current directory.
    std::unique_ptr<rio_dir> current(OpenCurrentDirectory());
    if (!current) {
        throw std::bad_alloc();
    }
    std::unique_ptr<i_file> file(current->OpenI(path, false));
    if (!file) {
        // The directory's error is thrown when the file cannot be opened.
        Common::Error::TakeError(current->last_error()).Throw();
    }
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    if (!ParseXmlDocument(root, *file, line, column)) {
        // The parser's line and column go into the error.
        MakeXmlParseError(Common::MakeErrorLocation(kSource, "Configuration", 51), line, column).Throw();
    }
    // A document that parses but has another element at its root is refused as invalid.
    if (!root || root->name != "SwiftSettings") {
        ThrowInvalid("Configuration", 57);
    }
    return root;
}

UserSettings GetSwiftUserSettings(const XmlNode* settings) {
    const XmlNode* user = FindChild(settings, "UserSettings");
    if (user == nullptr) {
        ThrowInvalid("GetSwiftUserSettings", 159);
    }
    UserSettings result;
    // HomePath is optional: a missing element gives an empty path.
    result.home_path = WithoutEmptyComponents(ElementText(FindChild(user, "HomePath")));
    result.administrator = ElementFlag(FindChild(user, "Administrator"), false);
    // ChunkStoragePath is required and is kept in UTF-16.
    result.chunk_storage_path = GetTagValue(user, "ChunkStoragePath");
    return result;
}

ClientSettings GetClientSettings(const XmlNode* settings) {
    ClientSettings result;  // the fixed periods, retries and the defaults
    const XmlNode* client = FindChild(settings, "ClientSettings");
    if (client != nullptr) {
        // Each element missing, like ClientSettings itself, keeps the default; a present one is
        // read by ElementNumber.
        if (const XmlNode* e = FindChild(client, "FileChunkSize")) {
            result.file_chunk_size = ElementNumber(e);
        }
        if (const XmlNode* e = FindChild(client, "MaxParallelReads")) {
            result.max_parallel_reads = ElementNumber(e);
        }
        if (const XmlNode* e = FindChild(client, "MaxParallelWrites")) {
            result.max_parallel_writes = ElementNumber(e);
        }
    }
    return result;
}

// The lock directory, created with its missing parents.
std::unique_ptr<rio_dir> EnsureDirectoryExists(const std::u16string& path) {
    std::unique_ptr<rio_dir> current(OpenCurrentDirectory());
    if (!current) {
        throw std::bad_alloc();
    }
    std::unique_ptr<rio_dir> directory(current->OpenDir(path.c_str()));
    if (!directory) {
        Common::Error::TakeError(current->last_error()).Throw();
    }
    // An existing directory fails creation harmlessly; what counts is that
    // it can describe itself afterwards.
    (void)CreateDirectoryPath(*directory, nullptr);
    // Any error left by the creation is taken and dropped; only the self iterator below decides.
    Common::Error::TakeError(directory->last_error());
    std::unique_ptr<i_dir::iterator> self(directory->GetSelfIterator());
    if (!self) {
        // The directory's own error is taken and dropped in favour of the code below.
        Common::Error::TakeError(directory->last_error());
        Common::Error(kLockDirectoryUnusable,
                      Common::MakeErrorLocation(kSource, "EnsureDirectoryExists", 71))
            .Throw();
    }
    return directory;
}

std::unique_ptr<rio_dir> GetLockDirectory(const XmlNode* settings) {
    const std::u16string path = ElementText(FindChild(settings, "LockStorageDirectory"));
    // A missing element and an empty one both mean no lock directory.
    if (path.empty()) {
        return nullptr;
    }
    return EnsureDirectoryExists(path);
}

}  // namespace

std::u16string WithoutEmptyComponents(const std::u16string& home_path) {
    std::u16string result;
    // Example: "//a//b/" gives "/a/b". The leading '/' is kept once, empty components are skipped,
    // and a '/' is added only between components. "a/b" stays "a/b", and "/" stays "/".
    if (!home_path.empty() && home_path[0] == u'/') result.push_back(u'/');
    std::size_t at = 0;
    while (at < home_path.size()) {
        std::size_t end = home_path.find(u'/', at);
        if (end == std::u16string::npos) end = home_path.size();
        if (end > at) {
            if (!result.empty() && result.back() != u'/') result.push_back(u'/');
            result.append(home_path, at, end - at);
        }
        // May step one past the end when the last unit is '/'; the loop test then ends the loop.
        at = end + 1;
    }
    return result;
}

std::string CredentialText(const std::u16string& text) {
    std::string utf8;
    Common::Utf16ToUtf8(utf8, text.c_str(), text.size());
    return utf8;
}

std::shared_ptr<Keystone::Client> GetKeystoneClient(const XmlNode* settings) {
    const XmlNode* catalogue = FindChild(settings, "KeystoneCatalogue");
    if (catalogue == nullptr) {
        ThrowInvalid("GetKeystoneClient", 203);
    }
    // The version comes from ApiVersion narrowed when present, else the default name.
    std::string version_text = Keystone::GetDefaultApiVersion();
    if (const XmlNode* e = FindChild(catalogue, "ApiVersion")) {
        version_text = NarrowText(GetElementText(*e));
    }
    const Keystone::ApiVersion version = Keystone::GetApiVersionByName(version_text);

    Http::ConnectionParameters connection;
    connection.url = GetTagValue(catalogue, "Endpoint", TextForm::Narrow);

    Http::TlsParameters tls;
    // The bundle kind is set in every case; without SslSettings, the checks and the path keep
    // TlsParameters' defaults.
    tls.kind = Http::kCertificateAuthorityBundle;
    if (const XmlNode* ssl = FindChild(settings, "SslSettings")) {
        tls.verify_host = TlsCheck(ssl, "VerifyHost", 215) ? 1 : 0;
        tls.verify_peer = TlsCheck(ssl, "VerifyPeer", 216) ? 1 : 0;
        tls.certificate_path = ElementText(FindChild(ssl, "PathToFileWithCertificateAuthorityBundle"));
    }

    std::shared_ptr<Keystone::Client> client = Keystone::MakeClient(version, connection, tls);

    const XmlNode* identity = FindChild(catalogue, "Identity");
    if (identity == nullptr) {
        ThrowInvalid("GetKeystoneClient", 222);
    }
    const XmlNode* method = FindChild(identity, "Password");
    if (method == nullptr) {
        ThrowInvalid("GetKeystoneClient", 228);
    }
    // Only the user domain id has a non-empty default. A name without a domain name is therefore
    // paired with kDefaultUserDomainId.
    const std::string user_domain_id = OptionalCredential(method, "UserDomainId", Keystone::kDefaultUserDomainId);
    const std::string user_domain_name = OptionalCredential(method, "UserDomainName", "");
    const std::string user_id = OptionalCredential(method, "UserId", "");
    const std::string user_name = OptionalCredential(method, "UserName", "");
    // Password is required, and it is read before the identity is checked.
    const std::string password = GetTagValue(method, "Password", TextForm::Credential);
    // Precedence: UserId wins over UserName; with neither, the configuration is invalid.
    if (!user_id.empty()) {
        client->SetUserId(user_id);
    } else if (!user_name.empty()) {
        client->SetUserName(user_name);
        if (!user_domain_name.empty()) {
            client->SetUserDomainName(user_domain_name);
        } else {
            client->SetUserDomainId(user_domain_id);
        }
    } else {
        ThrowInvalid("GetKeystoneClient", 245);
    }
    client->SetPassword(password);

    // Scope and Project are required only for V3 and V2; other versions skip them.
    if (version == Keystone::ApiVersion::V3 || version == Keystone::ApiVersion::V2) {
        const XmlNode* scope = FindChild(catalogue, "Scope");
        if (scope == nullptr) {
            ThrowInvalid("GetKeystoneClient", 271);
        }
        const XmlNode* project = FindChild(scope, "Project");
        if (project == nullptr) {
            ThrowInvalid("GetKeystoneClient", 277);
        }
        const std::string project_domain_id =
            OptionalCredential(project, "ProjectDomainId", Keystone::kDefaultProjectDomainId);
        const std::string project_domain_name = OptionalCredential(project, "ProjectDomainName", "");
        const std::string project_id = OptionalCredential(project, "ProjectId", "");
        const std::string project_name = OptionalCredential(project, "ProjectName", "");
        // Project ids and names follow the same precedence and domain defaults as the user.
        if (!project_id.empty()) {
            client->SetProjectId(project_id);
        } else if (!project_name.empty()) {
            client->SetProjectName(project_name);
            if (!project_domain_name.empty()) {
                client->SetProjectDomainName(project_domain_name);
            } else {
                client->SetProjectDomainId(project_domain_id);
            }
        } else {
            ThrowInvalid("GetKeystoneClient", 292);
        }
    }
    return client;
}

Common::Error GetSwiftDirectory(const zovfs_params_t& params, std::unique_ptr<rio_dir>& root) {
    try {
        // Each byte of the host's path is one UTF-16 unit.
        std::u16string path;
        if (params.config_path != nullptr) {
            for (const char* p = params.config_path; *p != '\0'; ++p) {
                path.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
            }
        }
        const std::unique_ptr<XmlNode> settings = Configuration(path.c_str());
        const UserSettings user = GetSwiftUserSettings(settings.get());
        const ClientSettings client_settings = GetClientSettings(settings.get());
        std::unique_ptr<rio_dir> lock_directory = GetLockDirectory(settings.get());

        std::shared_ptr<Keystone::Client> keystone = GetKeystoneClient(settings.get());
        std::shared_ptr<Keystone::ServiceCatalogue> catalogue = keystone->CreateServiceCatalogue();
        const std::vector<Keystone::ServiceEndpoint> endpoints =
            catalogue->GetEndpoints(Keystone::InterfaceType::Public, std::string(), std::string());
        // Both zero and several public endpoints are refused.
        if (endpoints.size() != 1) {
            Common::MakeFileError(Common::FileErrorCode::UnsupportedFileType,
                                  Common::MakeErrorLocation(kSource, "GetSwiftDirectory", 331))
                .Throw();
        }
        std::shared_ptr<Client> swift =
            Connect(kSwiftStorageType, user, client_settings, endpoints.front(), lock_directory);
        lock_directory.reset();
        std::unique_ptr<rio_dir> directory(swift->OpenRootDirectory());
        // root is assigned only here, so every error leaves the caller's pointer as it was.
        root = std::move(directory);
        return Common::Error();
    } catch (const Common::Error& error) {
        return error;
    }
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
