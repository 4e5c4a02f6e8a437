// Many threads on one client, and pools made and dropped from several
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/network/curl_client/session_factory.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Http {
namespace Testing {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;

// Eight threads of fifteen transfers each give 120 requests in both tests; the counts below are
// checked against that product.
constexpr int kThreads = 8;
constexpr int kTransfersPerThread = 15;

TEST(ClientConcurrencyTest, ThreadsShareOneClientAndItsPool) {
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200).Body("shared"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop moves on before the thread runs; client and good are taken
        // by reference and stay alive because every thread is joined before the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTransfersPerThread; ++i) {
                TestRequest request("/c/t" + std::to_string(t) + "-" + std::to_string(i));
                // ErrorOf turns a thrown Common::Error into a value, so a failed transfer only
                // leaves good short instead of escaping the thread.
                const Common::Error error = ErrorOf([&] { client->Get(request); });
                if (error.Succeeded() && request.Body() == "shared" &&
                    request.LastStatus() == 200) {
                    ++good;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kTransfersPerThread);
    // Every transfer must have reached the server once: 8 × 15 = 120 recorded requests, none lost
    // or merged.
    EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kThreads * kTransfersPerThread));
    std::shared_ptr<Curl::SessionFactory> pool = Curl::SessionFactory::GetInstance(60);
    // At least one handle came back from the transfers; the upper bound is kThreads, one per
    // thread that could hold a handle at the same moment.
    EXPECT_GE(pool->PooledCount(), 1u);
    EXPECT_LE(pool->PooledCount(), static_cast<std::uint64_t>(kThreads))
        << "never more handles than transfers at once";
}

TEST(ClientConcurrencyTest, PoolsMadeAndDroppedFromSeveralThreadsKeepWorking) {
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200).Body("ok"));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTransfersPerThread; ++i) {
                // Fifteen consecutive values of i + t hold exactly five multiples of three, so
                // each thread takes this branch five times: 40 of the 120 steps only borrow a
                // handle, and 80 are real transfers.
                if ((i + t) % 3 == 0) {
                    // Only a pool and a handle, dropped at once.
                    std::shared_ptr<Curl::SessionFactory> pool =
                        Curl::SessionFactory::GetInstance(60);
                    std::shared_ptr<void> handle = pool->GetSessionHandle();
                    // A non-null handle counts as a success, so good still reaches 120 when all 80
                    // transfers also succeed.
                    if (handle) ++good;
                    continue;
                }
                // A client of its own: the pool may go and come back between
                // two transfers of this thread.
                std::shared_ptr<Client> client = MakeClient(server.Url());
                TestRequest request("/p");
                const Common::Error error = ErrorOf([&] { client->Get(request); });
                if (error.Succeeded() && request.Body() == "ok") ++good;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kTransfersPerThread);
    // A new client made after the threads have dropped their pools must still complete a transfer.
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest last("/last");
    client->Get(last);
    EXPECT_EQ(last.Body(), "ok");
}

}  // namespace
}  // namespace Testing
}  // namespace Http
}  // namespace Network
