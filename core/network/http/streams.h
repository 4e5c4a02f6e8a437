#ifndef CORE_NETWORK_HTTP_STREAMS_H
#define CORE_NETWORK_HTTP_STREAMS_H

#include <cstddef>
#include <cstdint>

namespace Network {
namespace Http {

// The source of a request body. The client calls it on the transfer's
// thread, for the duration of one transfer.
class InputStream {
public:
    virtual ~InputStream() = default;
    // The total body size, sent as the body's length.
    virtual std::uint64_t GetSize() = 0;
    // Copies up to length bytes into buffer and sets *read to the count;
    // 0 means the end of the body.
    virtual void Read(void* buffer, std::size_t length, std::size_t* read) = 0;
};

// Where a response body goes. The client calls it on the transfer's thread.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // The size the server announced; a hint only (a HEAD answer announces a
    // body that never comes).
    virtual void Reserve(std::uint64_t size) = 0;
    // Takes bytes and sets *written to the count taken (it is 0 on entry);
    // taking fewer than length ends the transfer with libcurl's write error.
    virtual void Write(const void* data, std::size_t length, std::size_t* written) = 0;
};

}  // namespace Http
}  // namespace Network

#endif
