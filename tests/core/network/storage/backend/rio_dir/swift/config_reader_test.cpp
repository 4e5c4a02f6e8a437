// The mount configuration reader on configurations that fail before any
// network exchange: each raise site of the reader gives its own code and
// site, and the lock directory is made before the identity elements are read.
// The one site that needs an identity service's answer (the number of store
// endpoints in its catalogue) is reached through the HTTP stand-in.
#include "core/network/storage/backend/rio_dir/swift/param_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/unix/posixsp.h"
#include "core/include/file/dir.h"
#include "tests/core/file/unix/posix_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

// The reader's own source name, carried as the location file by every error the reader raises
// itself; tests compare against it to tell those apart from errors passed on unchanged from the
// file library or the identity client.
constexpr char kSource[] = "core/network/storage/backend/rio_dir/swift/param_parser";

// Nothing listens on port 1 of the loopback address.
constexpr char kIdentity[] =
    "<Identity><Password><UserName>u</UserName><Password>p</Password></Password></Identity>";
// A scope naming its project by name only; kIdentity followed by kScope is the catalogue content
// with which the catalogue test below gets as far as asking the identity service for a token.
constexpr char kScope[] = "<Scope><Project><ProjectName>p</ProjectName></Project></Scope>";

// Puts the given elements in a KeystoneCatalogue after an Endpoint on the unreachable loopback
// port, so only a configuration that passes every check of the reader would try to connect
// anywhere.
std::string Catalogue(const std::string& inside) {
    return "<KeystoneCatalogue><Endpoint>http://127.0.0.1:1/v3</Endpoint>" + inside + "</KeystoneCatalogue>";
}

// Puts the given elements in SwiftSettings after a UserSettings holding only ChunkStoragePath,
// which is enough to pass GetSwiftUserSettings. For example, Settings("") passes the user settings
// and then fails at the missing catalogue site in GetKeystoneClient.
std::string Settings(const std::string& inside) {
    return "<SwiftSettings><UserSettings><ChunkStoragePath>/c</ChunkStoragePath></UserSettings>" + inside +
           "</SwiftSettings>";
}

// Reads the file through the public entry point with every other parameter zeroed. The path must
// outlive the call, since only its c_str pointer goes into params. The caller's root is passed in
// so each test can see whether it was replaced.
Common::Error Read(const std::string& path, std::unique_ptr<rio_dir>& root) {
    zovfs_params_t params{};
    params.config_path = path.c_str();
    return GetSwiftDirectory(params, root);
}

// A directory object that stands for whatever the caller held in root.
std::unique_ptr<rio_dir> Sentinel() { return std::unique_ptr<rio_dir>(MakeLocalDir("/")); }

// One row of the raise-site table: the file's text, and the code, function and position the error
// must carry.
struct SiteCase {
    const char* label;
    std::string xml;
    Common::ErrorCode code;
    const char* function;
    std::uint32_t line;
};

// Each row fails exactly one check, so the expected site is the first check it misses. Two rows
// both end in GetTagValue but at different positions: the missing ChunkStoragePath and the missing
// Endpoint (or Password text) come from distinct calls.
TEST(ConfigReaderTest, EachRaiseSiteGivesItsCode) {
    const SiteCase cases[] = {
        {"unclosed document", "<SwiftSettings>\n  <UserSettings>", 0x3b0001, "Configuration", 51},
        {"lower-case root", "<swiftsettings/>", 0x3b0001, "Configuration", 57},
        {"empty settings", "<SwiftSettings/>", 0x3b0001, "GetSwiftUserSettings", 159},
        {"home path without chunk path",
         "<SwiftSettings><UserSettings><HomePath>/h</HomePath></UserSettings>" + Catalogue("") +
             "</SwiftSettings>",
         0x3b0001, "GetTagValue", 89},
        {"no catalogue", Settings(""), 0x3b0001, "GetKeystoneClient", 203},
        {"no endpoint", Settings("<KeystoneCatalogue/>"), 0x3b0001, "GetTagValue", 102},
        {"no identity", Settings(Catalogue(kScope)), 0x3b0001, "GetKeystoneClient", 222},
        {"no password method", Settings(Catalogue("<Identity/>")), 0x3b0001, "GetKeystoneClient", 228},
        {"no password text",
         Settings(Catalogue("<Identity><Password><UserName>u</UserName></Password></Identity>")), 0x3b0001,
         "GetTagValue", 102},
        {"neither user id nor name",
         Settings(Catalogue("<Identity><Password><UserId></UserId><Password>p</Password></Password></Identity>")),
         0x3b0001, "GetKeystoneClient", 245},
        {"v3 without scope", Settings(Catalogue(kIdentity)), 0x3b0001, "GetKeystoneClient", 271},
        {"v2 scope without project",
         Settings(Catalogue(std::string("<ApiVersion>v2</ApiVersion>") + kIdentity + "<Scope/>")), 0x3b0001,
         "GetKeystoneClient", 277},
        {"neither project id nor name",
         Settings(Catalogue(std::string(kIdentity) + "<Scope><Project><ProjectDomainName>d</ProjectDomainName>"
                                                     "</Project></Scope>")),
         0x3b0001, "GetKeystoneClient", 292},
    };
    // One folder and one file path serve every row; each row writes its own text to that path
    // before reading.
    PosixTesting::TempDir folder;
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder.At("config.xml");
        PosixTesting::WriteFile(path, c.xml);
        // root starts non-null so the test can see that a failed read leaves the caller's object
        // in place, neither reset nor replaced.
        std::unique_ptr<rio_dir> root = Sentinel();
        rio_dir* before = root.get();
        const Common::Error error = Read(path, root);
        EXPECT_EQ(error.Code(), c.code) << Common::ErrorToString(error);
        EXPECT_STREQ(error.Location().file, kSource);
        EXPECT_STREQ(error.Location().function, c.function);
        EXPECT_EQ(error.Location().line, c.line);
        // The tag must equal the one MakeErrorLocation derives from the same file, function and
        // position, so a site cannot match its three fields yet carry some other tag.
        EXPECT_EQ(error.Location().tag, Common::MakeErrorLocation(kSource, c.function, c.line).tag);
        EXPECT_EQ(root.get(), before) << "root stays as it was";
    }
}

// The third line of the document closes SwiftSettings while UserSettings is still open, so the
// parser fails there. The error names its fields in the order line, column, $module, and its line
// field is 3.
TEST(ConfigReaderTest, AParseErrorCarriesItsPosition) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(folder.At("c.xml"), "<SwiftSettings>\n  <UserSettings>\n</SwiftSettings>");
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("c.xml"), root);
    EXPECT_EQ(error.Code(), 0x3b0001u);
    EXPECT_STREQ(error.GetFieldNames(), "line,column,$module");
    EXPECT_STREQ(error.Location().function, "Configuration");
    EXPECT_EQ(error.GetNumber("line"), 3u);
    EXPECT_GT(error.GetNumber("column"), 0u);
    EXPECT_EQ(root, nullptr);
}

// A missing file fails with the file library's own code and location, passed on without being
// rewrapped, and root stays null.
TEST(ConfigReaderTest, AMissingFileFailsWithTheFileLibrarysError) {
    PosixTesting::TempDir folder;
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("absent.xml"), root);
    ASSERT_TRUE(error.Failed());
    EXPECT_NE(error.Code(), 0x3b0001u);
    EXPECT_STRNE(error.Location().file, kSource) << "passed on unchanged";
    EXPECT_EQ(root, nullptr);
}

// Neither level of the lock path exists beforehand. The read still stops at the missing-catalogue
// site, and by then both levels exist, so the directory is made before the catalogue or the
// identity is read.
TEST(ConfigReaderTest, TheLockDirectoryIsMadeTwoLevelsDeepBeforeTheIdentityIsRead) {
    PosixTesting::TempDir folder;
    const std::string lock = folder.At("locks/deeper");
    PosixTesting::WriteFile(folder.At("c.xml"),
                            Settings("<LockStorageDirectory>" + lock + "</LockStorageDirectory>"));
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("c.xml"), root);
    EXPECT_EQ(error.Location().line, 203u) << Common::ErrorToString(error);
    EXPECT_TRUE(PosixTesting::Exists(lock));
    // rmdir removes only empty directories, so the deeper level must go before its parent.
    rmdir(lock.c_str());
    rmdir(folder.At("locks").c_str());
}

// An empty LockStorageDirectory makes nothing and raises nothing. The read goes on to the
// missing-catalogue site, as if the element were absent.
TEST(ConfigReaderTest, AnEmptyLockStorageDirectoryMeansNone) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(folder.At("c.xml"), Settings("<LockStorageDirectory></LockStorageDirectory>"));
    std::unique_ptr<rio_dir> root;
    EXPECT_EQ(Read(folder.At("c.xml"), root).Location().line, 203u);
}

// The lock path runs through a regular file, so no directory can be made under it. The error is
// EnsureDirectoryExists's own code and site, passed on before the catalogue is read.
TEST(ConfigReaderTest, ALockDirectoryThatCannotBeMadeFails) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(folder.At("file"), "x");
    PosixTesting::WriteFile(folder.At("c.xml"), Settings("<LockStorageDirectory>" + folder.At("file/sub") +
                                                         "</LockStorageDirectory>" + Catalogue("")));
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("c.xml"), root);
    EXPECT_EQ(error.Code(), 0x2850002u) << Common::ErrorToString(error);
    EXPECT_STREQ(error.Location().function, "EnsureDirectoryExists");
    EXPECT_EQ(error.Location().line, 71u);
}

// An ApiVersion the identity client does not know is refused by the client's GetApiVersionByName,
// and the reader passes that error on.
TEST(ConfigReaderTest, AnUnknownApiVersionFailsWithTheIdentityClientsError) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(folder.At("c.xml"),
                            Settings(Catalogue(std::string("<ApiVersion>v4</ApiVersion>") + kIdentity)));
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("c.xml"), root);
    EXPECT_EQ(error.Code(), 0x40021u);
    EXPECT_STREQ(error.Location().function, "GetApiVersionByName");
}

// Under v1, an identity given by UserId is refused with the identity client's code; the next test
// shows that the raise comes from SetUserId.
TEST(ConfigReaderTest, VersionOneRefusesAUserId) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(
        folder.At("c.xml"),
        Settings(Catalogue("<ApiVersion>v1</ApiVersion><Identity><Password><UserId>id</UserId>"
                           "<Password>p</Password></Password></Identity>")));
    std::unique_ptr<rio_dir> root;
    EXPECT_EQ(Read(folder.At("c.xml"), root).Code(), 0x4000eu);
}

// The configuration is read by the XML rules, unlike a store's answers:
// blanks around and between words fold, and control bytes and U+FFFE in a
// text refuse the file. (A version one identity with a user id is refused
// only once the version has been read as "v1".)
TEST(ConfigReaderTest, TextsFollowTheXmlRules) {
    // A version one identity by UserId fails in SetUserId only once the version has been read as
    // exactly "v1". That function therefore tells whether the blanks around the version were
    // folded away.
    const std::string kUserId =
        "<Identity><Password><UserId>id</UserId><Password>p</Password></Password></Identity>";
    struct Case {
        const char* label;
        std::string version;
        Common::ErrorCode code;
        const char* function;
    };
    // The first row reaches SetUserId only if the newline, spaces and tab around "v1" are dropped.
    // The other two put a character the XML rules forbid after "v1", so the parse itself fails in
    // Configuration.
    const Case kCases[] = {
        {"blanks around the version fold away", "\n  v1 \t", 0x4000e, "SetUserId"},
        {"a control byte refuses the file", "v1\x01", 0x3b0001, "Configuration"},
        {"U+FFFE refuses the file", "v1\xEF\xBF\xBE", 0x3b0001, "Configuration"},
    };
    PosixTesting::TempDir folder;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        PosixTesting::WriteFile(folder.At("c.xml"),
                                Settings(Catalogue("<ApiVersion>" + c.version + "</ApiVersion>" + kUserId)));
        std::unique_ptr<rio_dir> root;
        const Common::Error error = Read(folder.At("c.xml"), root);
        EXPECT_EQ(error.Code(), c.code) << Common::ErrorToString(error);
        EXPECT_STREQ(error.Location().function, c.function);
    }
}

// v1 needs no Scope, so the reader passes all of its own checks. The failure then comes from
// outside the reader's source, whatever it is.
TEST(ConfigReaderTest, VersionOneWithoutScopeGoesAsFarAsTheIdentityService) {
    PosixTesting::TempDir folder;
    PosixTesting::WriteFile(folder.At("c.xml"),
                            Settings(Catalogue(std::string("<ApiVersion>v1</ApiVersion>") + kIdentity)));
    std::unique_ptr<rio_dir> root;
    const Common::Error error = Read(folder.At("c.xml"), root);
    ASSERT_TRUE(error.Failed());
    EXPECT_STRNE(error.Location().file, kSource) << Common::ErrorToString(error);
}

// The store is mounted only when the catalogue names a public object-store
// endpoint (the catalogues answer at most one: the smallest URL stands for
// all); none is refused before any connection to the store is made.
TEST(ConfigReaderTest, ACatalogueWithoutAStoreEndpointIsRefused) {
    // One endpoint of the identity service's JSON catalogue; only its interface and region vary,
    // and its URL points at the unreachable loopback port.
    auto endpoint = [](const char* interface, const char* region) {
        return std::string("{\"id\": \"e\", \"interface\": \"") + interface + "\", \"region\": \"" + region +
               "\", \"region_id\": \"" + region + "\", \"url\": \"http://127.0.0.1:1/v1/AUTH_p\"}";
    };
    // Wraps the endpoints in a token answer whose catalogue lists a single object-store service,
    // with an expiry far ahead.
    auto answer = [](const std::string& endpoints) {
        return "{\"token\": {\"expires_at\": \"2099-01-01T00:00:00.000000Z\", \"catalog\": [{\"type\": "
               "\"object-store\", \"name\": \"swift\", \"endpoints\": [" +
               endpoints + "]}]}}";
    };
    const struct {
        const char* label;
        std::string body;
    } cases[] = {
        {"no store in the catalogue", "{\"token\": {\"expires_at\": \"2099-01-01T00:00:00.000000Z\", \"catalog\": []}}"},
        {"a store without a public endpoint", answer(endpoint("internal", "R1"))},
    };
    // A fresh test server for each case, so the request count below covers only that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Network::Testing::HttpStandIn identity;
        // Every request gets a 201 carrying an X-Subject-Token, so the token request succeeds and
        // only the catalogue body decides the outcome.
        identity.SetDefaultAnswer(
            Network::Testing::HttpAnswer(201).Header("X-Subject-Token", "t").Body(c.body));
        PosixTesting::TempDir folder;
        PosixTesting::WriteFile(
            folder.At("c.xml"),
            Settings("<KeystoneCatalogue><Endpoint>" + identity.Url() + "/v3</Endpoint>" + kIdentity + kScope +
                     "</KeystoneCatalogue>"));
        std::unique_ptr<rio_dir> root;
        const Common::Error error = Read(folder.At("c.xml"), root);
        EXPECT_EQ(error.Code(), 0x40021u) << Common::ErrorToString(error);
        EXPECT_STREQ(error.Location().file, kSource);
        EXPECT_STREQ(error.Location().function, "GetSwiftDirectory");
        EXPECT_EQ(error.Location().line, 331u);
        EXPECT_EQ(root, nullptr);
        // The single request is the token request; the refusal comes before any request to the
        // store.
        EXPECT_EQ(identity.Requests().size(), 1u) << "the identity service only; the store is never asked";
    }
}

// A TLS check is a number; anything else fails the mount at its own site
// rather than reading as 0, which would turn the check off. A number read
// lets the reader go on to the identity elements (missing here: line 222).
TEST(ConfigReaderTest, ATlsCheckThatIsNoNumberFailsTheMount) {
    // The site reached once the SslSettings are accepted and the reader goes on to look for the
    // absent Identity.
    constexpr std::uint32_t kRead = 222;
    // When both checks are bad (yes and on), the VerifyHost site is the one reported, so
    // VerifyHost is read first. Accepted texts include surrounding blanks, "0x1" and 4294967296,
    // while "-1" and 18446744073709551616 (2 to the 64th) fail. An absent element is accepted too.
    const struct {
        const char* ssl;  // the content of SslSettings
        std::uint32_t line;
    } cases[] = {
        {"<VerifyPeer>true</VerifyPeer>", 216},
        {"<VerifyPeer>yes</VerifyPeer>", 216},
        {"<VerifyPeer>on</VerifyPeer>", 216},
        {"<VerifyPeer>false</VerifyPeer>", 216},
        {"<VerifyPeer></VerifyPeer>", 216},
        {"<VerifyPeer/>", 216},
        {"<VerifyPeer>1x</VerifyPeer>", 216},
        {"<VerifyPeer>x1</VerifyPeer>", 216},
        {"<VerifyPeer>1 2</VerifyPeer>", 216},
        {"<VerifyPeer>-1</VerifyPeer>", 216},
        {"<VerifyPeer>18446744073709551616</VerifyPeer>", 216},
        {"<VerifyHost>true</VerifyHost>", 215},
        {"<VerifyHost></VerifyHost>", 215},
        {"<VerifyHost>1x</VerifyHost>", 215},
        {"<VerifyHost>yes</VerifyHost><VerifyPeer>on</VerifyPeer>", 215},
        {"<VerifyHost>1</VerifyHost><VerifyPeer>on</VerifyPeer>", 216},
        {"<VerifyPeer>0</VerifyPeer>", kRead},
        {"<VerifyPeer>1</VerifyPeer>", kRead},
        {"<VerifyPeer>2</VerifyPeer>", kRead},
        {"<VerifyPeer> 1 </VerifyPeer>", kRead},
        {"<VerifyPeer>\n  0\n</VerifyPeer>", kRead},
        {"<VerifyPeer>0x1</VerifyPeer>", kRead},
        {"<VerifyPeer>4294967296</VerifyPeer>", kRead},
        {"<VerifyHost>0</VerifyHost><VerifyPeer>1</VerifyPeer>", kRead},
        {"", kRead},
        // Elements the check does not read keep their reading.
        {"<PathToFileWithCertificateAuthorityBundle>true</PathToFileWithCertificateAuthorityBundle>", kRead},
    };
    // Every row must fail in GetKeystoneClient with the reader's own code, either at a TLS site or
    // at the identity site.
    PosixTesting::TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssl);
        PosixTesting::WriteFile(folder.At("c.xml"),
                                Settings(Catalogue("") + "<SslSettings>" + c.ssl + "</SslSettings>"));
        std::unique_ptr<rio_dir> root;
        const Common::Error error = Read(folder.At("c.xml"), root);
        EXPECT_EQ(error.Code(), 0x3b0001u) << Common::ErrorToString(error);
        EXPECT_STREQ(error.Location().file, kSource);
        EXPECT_STREQ(error.Location().function, "GetKeystoneClient");
        EXPECT_EQ(error.Location().line, c.line);
        EXPECT_EQ(root, nullptr);
    }
}

// Other numeric elements keep the reading of a number (the value before a
// bad character, 0 for an empty text): a word there does not stop the
// reader, which goes on to the identity elements.
TEST(ConfigReaderTest, OtherNumericElementsStillReadWordsAsNumbers) {
    // Each text would fail a TLS check, but these client settings read it as a number ("true" and
    // the empty text as 0, "1x" as 1). Administrator "yes" is accepted as well, so the read
    // reaches the missing-identity site.
    const char* const kClientSettings[] = {
        "<FileChunkSize>true</FileChunkSize>",
        "<MaxParallelReads>1x</MaxParallelReads>",
        "<MaxParallelWrites></MaxParallelWrites>",
    };
    PosixTesting::TempDir folder;
    for (const char* client : kClientSettings) {
        SCOPED_TRACE(client);
        PosixTesting::WriteFile(
            folder.At("c.xml"),
            "<SwiftSettings><UserSettings><Administrator>yes</Administrator><ChunkStoragePath>/c"
            "</ChunkStoragePath></UserSettings><ClientSettings>" +
                std::string(client) + "</ClientSettings>" + Catalogue("") + "</SwiftSettings>");
        std::unique_ptr<rio_dir> root;
        const Common::Error error = Read(folder.At("c.xml"), root);
        EXPECT_EQ(error.Location().line, 222u) << Common::ErrorToString(error);
    }
}

// The mount with a TLS check written as a word against a server whose
// certificate no configured authority signed: the configuration fails before
// the identity service is even connected, so the password never leaves.
// With the check written as numbers, 1 refuses that server and 0 talks to it
// on purpose.
TEST(ConfigReaderTest, AWordForATlsCheckSendsNothingToTheServer) {
    // Each row gives the VerifyPeer text, whether the reader's own TLS site refuses it, and
    // whether the TLS server receives any HTTP request.
    const struct {
        const char* verify_peer;
        bool configuration_fails;
        bool server_hears_a_request;
    } cases[] = {
        {"true", true, false},
        {"1", false, false},
        {"0", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify_peer);
        Network::Testing::HttpStandInOptions options;
        options.tls = true;
        // The server answers 401 to everything, so even the row that talks to it fails and the
        // Failed assertion below holds for all three rows.
        Network::Testing::HttpStandIn identity(options);
        identity.SetDefaultAnswer(Network::Testing::HttpAnswer(401).Body("{\"error\": {\"code\": 401}}"));
        PosixTesting::TempDir folder;
        PosixTesting::WriteFile(folder.At("c.xml"),
                                Settings("<KeystoneCatalogue><Endpoint>" + identity.Url() + "/v3</Endpoint>" +
                                         "<Identity><Password><UserName>u</UserName><Password>secret-password"
                                         "</Password></Password></Identity>" +
                                         kScope + "</KeystoneCatalogue><SslSettings><VerifyPeer>" +
                                         c.verify_peer + "</VerifyPeer></SslSettings>"));
        std::unique_ptr<rio_dir> root;
        const Common::Error error = Read(folder.At("c.xml"), root);
        ASSERT_TRUE(error.Failed());
        EXPECT_EQ(root, nullptr);
        // A configuration failure is recognised only when code, file, function and the VerifyPeer
        // site all match. Any other failure, such as a refused handshake for "1" or the 401 for
        // "0", counts as getting past the configuration.
        const bool configuration_failed = error.Code() == 0x3b0001u &&
                                          std::strcmp(error.Location().file, kSource) == 0 &&
                                          std::strcmp(error.Location().function, "GetKeystoneClient") == 0 &&
                                          error.Location().line == 216u;
        EXPECT_EQ(configuration_failed, c.configuration_fails) << Common::ErrorToString(error);
        if (c.configuration_fails) {
            // For the word, not even a connection is opened, which is stronger than the absence of
            // a request.
            EXPECT_EQ(identity.ConnectionCount(), 0u) << "not even connected";
        }
        const auto requests = identity.Requests();
        EXPECT_EQ(!requests.empty(), c.server_hears_a_request);
        if (c.server_hears_a_request) {
            // With the check off, the first request's body carries the password; this is what the
            // word case keeps from ever being sent.
            EXPECT_NE(requests.front().body.find("secret-password"), std::string::npos);
        }
    }
}

// Repeated and trailing slashes are dropped, while a leading slash and blanks inside a component
// are kept. Slashes alone reduce to "/", and an empty path stays empty.
TEST(ConfigReaderTest, AHomePathLosesItsEmptyComponents) {
    const struct {
        std::u16string written;
        std::u16string read;
    } cases[] = {
        {u"", u""},
        {u"/c", u"/c"},
        {u"/c/", u"/c"},
        {u"/c//d", u"/c/d"},
        {u"//c///d//", u"/c/d"},
        {u"/c/d e/", u"/c/d e"},
        // Nothing but slashes: no container, which the store's environment
        // refuses.
        {u"/", u"/"},
        {u"//", u"/"},
        // Not absolute: refused as well, whatever its components.
        {u"c//d/", u"c/d"},
    };
    for (const auto& c : cases) {
        // CredentialText makes the UTF-16 input readable in the failure message.
        EXPECT_EQ(WithoutEmptyComponents(c.written), c.read) << CredentialText(c.written);
    }
}

// UTF-16 becomes UTF-8: é takes two bytes, and the surrogate pair for U+1F511 becomes one
// four-byte sequence rather than two three-byte ones.
TEST(ConfigReaderTest, CredentialsAreUtf8) {
    EXPECT_EQ(CredentialText(u"swiftuser"), "swiftuser");
    EXPECT_EQ(CredentialText(u"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9");
    // A unit whose low byte is 0 neither ends nor vanishes from the text.
    EXPECT_EQ(CredentialText(u"a\u0100b"), "a\xC4\x80" "b");
    EXPECT_EQ(CredentialText(u"\U0001F511"), "\xF0\x9F\x94\x91");
    EXPECT_EQ(CredentialText(u""), "");
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
