#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_DIR_TESTBED_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_DIR_TESTBED_H

// What the storage directory's integration tests share: a connection to the
// test bed's object store whose HTTP requests are counted, a Swift
// environment with a chunk container of its own, containers made for one
// test and removed with everything in them afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/http/client.h"
#include "core/network/http/request.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/multiple_objects_remover.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"

namespace Network {
namespace Storage {
namespace Testing {

// Passes every transfer on and keeps "METHOD url" of each. Thread-safe.
class CountingHttpClient final : public Http::Client {
public:
    explicit CountingHttpClient(std::shared_ptr<Http::Client> inner) : inner_(std::move(inner)) {}

    void SetError(const Common::Error& error) override { inner_->SetError(error); }
    void Head(Http::Request& request) override {
        Note("HEAD", request);
        inner_->Head(request);
    }
    void Get(Http::Request& request) override {
        Note("GET", request);
        inner_->Get(request);
    }
    void Put(Http::Request& request, Http::InputStream& body) override {
        Note("PUT", request);
        inner_->Put(request, body);
    }
    void Post(Http::Request& request, Http::InputStream& body) override {
        Note("POST", request);
        inner_->Post(request, body);
    }
    void Delete(Http::Request& request) override {
        Note("DELETE", request);
        inner_->Delete(request);
    }
    std::string BuildUrl() override { return inner_->BuildUrl(); }
    const Http::TlsParameters* GetTlsParameters() override { return inner_->GetTlsParameters(); }

    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }
    // How many requests of the method had a URL holding the text.
    int Count(const std::string& method, const std::string& text) const {
        std::lock_guard<std::mutex> hold(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.compare(0, method.size() + 1, method + " ") == 0 && line.find(text) != std::string::npos;
        }));
    }

private:
    void Note(const char* method, const Http::Request& request) {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::string(method) + " " + request.GetUrl());
    }

    std::shared_ptr<Http::Client> inner_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class StorageDirTestBed : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = TestBedContext(TestBedTokens());
        ASSERT_NE(context_, nullptr);
        http_ = std::make_shared<CountingHttpClient>(context_->http_client);
        context_->http_client = http_;
        // Chunk objects of the files this test writes go to a container of
        // its own, made hidden as at mount.
        chunks_ = RandomName("zov-dir-chunks-");
        containers_.push_back(chunks_);
        environment_ = Swift::CreateEnvironment(context_, Utf8ToUtf16("/" + chunks_));
        environment_->EnsureBaseFoldersExist();
        container_ = NewContainer();
    }

    void TearDown() override {
        if (environment_ == nullptr) return;
        for (const std::string& container : containers_) {
            try {
                if (!environment_->DoesContainerExist(container)) continue;  // removed by the test
                Swift::MultipleObjectsRemover(context_, container, "").Process();
            } catch (const Common::Error& error) {
                if (error.Code() != Common::FileErrorCode::NotFound) {
                    ADD_FAILURE() << "clean-up of " << container << ": " << Common::ErrorToString(error);
                }
            }
            try {
                environment_->RemoveContainer(container);
            } catch (const Common::Error& error) {
                ADD_FAILURE() << "removal of " << container << ": " << Common::ErrorToString(error);
            }
        }
    }

    std::string NewContainer() {
        const std::string container = RandomName("zov-dir-");
        environment_->CreateContainer(container, false);
        containers_.push_back(container);
        return container;
    }

    // A plain object, as another client of the store writes it.
    void Put(const std::string& path, const std::string& data = std::string()) {
        RequestPutFromExternalBuffer put(context_.get(), data.data(), data.size(), path);
        PerformAndCheck(put, Common::MakeErrorLocation("tests/dir_testbed", "Put", 1));
    }

    void Delete(const std::string& path) {
        RequestDelete remove(context_.get(), path);
        PerformAndCheck(remove, Common::MakeErrorLocation("tests/dir_testbed", "Delete", 1));
    }

    // The mounted path of a name in this test's container.
    std::u16string Mounted(const std::string& name) const {
        return Utf8ToUtf16("/" + container_ + (name.empty() ? "" : "/" + name));
    }

    // An environment of the same store for an administrator.
    std::shared_ptr<Swift::Environment> AdministratorEnvironment() const {
        auto context = std::make_shared<ConnectionContext>(*context_);
        context->administrator = true;
        return Swift::CreateEnvironment(context, Utf8ToUtf16("/" + chunks_));
    }

    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<CountingHttpClient> http_;
    std::shared_ptr<Swift::Environment> environment_;
    std::string chunks_;
    std::string container_;
    std::vector<std::string> containers_;
};

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
