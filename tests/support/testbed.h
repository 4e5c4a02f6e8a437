#ifndef TESTS_SUPPORT_TESTBED_H
#define TESTS_SUPPORT_TESTBED_H

// What the integration tests read of the test bed that scripts/with-testbed
// starts: a real object store and identity service on 127.0.0.1. A missing
// variable fails the test: a broken test bed must never pass silently.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include <json/value.h>
#include <json/writer.h>

namespace Network {
namespace Testing {

// The value of a variable the test bed sets; a failure when it is absent.
inline std::string Required(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run the integration tests under scripts/with-testbed";
        return std::string();
    }
    return value;
}

inline std::string Optional(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

// The token lifetime the test bed gave the identity service, in milliseconds.
inline std::int64_t KeystoneLifetimeMs() {
    const std::string seconds = Optional("KS_TOKEN_EXPIRATION");
    return (seconds.empty() ? 3600 : std::stoll(seconds)) * 1000;
}

// The user that wrong passwords are presented for. Keystone writes a failed
// login to the user's row, and the next good login of that user writes again
// to clear it; its SQLite database refuses one of two such writes that meet
// ("database is locked": an empty answer or a 500). So failed logins go to
// the second user, which no test logs in with, and the tests that present
// them hold the CTest resource lock "keystone-failed-logins".
constexpr char kFailedLoginUser[] = "KS_USER2";

// A version 3 password body scoped to the test bed's project, for its user
// (by names or by ids) or, by names, for the user of failed logins.
inline std::string V3Body(bool by_ids, const std::string& password,
                          const char* user_variable = "KS_USER") {
    Json::Value user;
    Json::Value project;
    if (by_ids) {
        user["id"] = Required("KS_USER_ID");
        project["id"] = Required("KS_PROJECT_ID");
    } else {
        user["name"] = Required(user_variable);
        user["domain"]["name"] = Required("KS_USER_DOMAIN");
        project["name"] = Required("KS_PROJECT");
        project["domain"]["name"] = Required("KS_PROJECT_DOMAIN");
    }
    user["password"] = password;
    Json::Value body;
    body["auth"]["identity"]["methods"].append("password");
    body["auth"]["identity"]["password"]["user"] = user;
    body["auth"]["scope"]["project"] = project;
    return Json::StyledWriter().write(body);
}

}  // namespace Testing
}  // namespace Network

#endif
