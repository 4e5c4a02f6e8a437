#ifndef TOOLS_BENCH_BENCH_CONTEXT_H
#define TOOLS_BENCH_BENCH_CONTEXT_H

// A connection to the test bed's object store as its Keystone v3 user, made
// the way a mount makes one: the Swift vocabulary and account logic, real
// tokens from the identity service, a storage task manager. The test bed's
// variables (scripts/testbed/README.md) say where everything is.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "core/network/curl_client/client.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/task.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "core/network/storage/swift/client/traits.h"

namespace Bench {

inline std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run under scripts/with-testbed");
    }
    return value;
}

inline std::shared_ptr<Network::Http::Client> MakeHttpClient(const std::string& url) {
    Network::Http::ConnectionParameters connection;
    connection.url = url;
    return Network::Http::Curl::CreateClient(connection, nullptr);
}

// The identity v3 password body of the test bed's user, scoped to its
// project by names.
inline std::string V3PasswordBody() {
    Json::Value user;
    user["name"] = Variable("KS_USER");
    user["domain"]["name"] = Variable("KS_USER_DOMAIN");
    user["password"] = Variable("KS_PASSWORD");
    Json::Value project;
    project["name"] = Variable("KS_PROJECT");
    project["domain"]["name"] = Variable("KS_PROJECT_DOMAIN");
    Json::Value body;
    body["auth"]["identity"]["methods"].append("password");
    body["auth"]["identity"]["password"]["user"] = user;
    body["auth"]["scope"]["project"] = project;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, body);
}

// The context with these settings, and the Swift environment over it.
struct Connection {
    std::shared_ptr<Network::Storage::ConnectionContext> context;
    std::shared_ptr<Network::Storage::Swift::Environment> environment;
};

inline Connection Connect(const Network::Storage::ClientSettings& settings) {
    namespace Storage = Network::Storage;
    const std::string swift = Variable("SWIFT_URL");
    const std::string storage = Variable("KS_STORAGE_URL");
    if (storage.compare(0, swift.size(), swift) != 0) {
        throw std::runtime_error("KS_STORAGE_URL " + storage + " is not under SWIFT_URL " + swift);
    }
    auto tokens = std::make_shared<Storage::Swift::Keystone::ApiV3::AuthTokenProvider>(
        MakeHttpClient(Variable("KEYSTONE_URL")), V3PasswordBody());
    Connection connection;
    connection.context = std::make_shared<Storage::ConnectionContext>();
    connection.context->account_logic =
        std::make_shared<Storage::Swift::AccountLogic>(storage.substr(swift.size()), std::move(tokens));
    connection.context->http_client = MakeHttpClient(swift);
    connection.context->traits = Storage::Swift::CreateTraits();
    connection.context->task_manager = Storage::CreateTaskManager();
    connection.context->settings = settings;
    connection.environment = Storage::Swift::CreateEnvironment(connection.context, u"");
    return connection;
}

}  // namespace Bench

#endif
