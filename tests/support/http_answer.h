#ifndef TESTS_SUPPORT_HTTP_ANSWER_H
#define TESTS_SUPPORT_HTTP_ANSWER_H

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Network {
namespace Testing {

// One scripted answer of the HTTP stand-in: what it sends, how fast, and
// how the connection ends. Built by chained calls.
class HttpAnswer {
public:
    // How the connection goes on after the answer.
    enum class Ending {
        kKeepOpen,  // the whole answer; the next request may follow
        kClose,     // the whole answer, then an orderly close
        kReset,     // cut after the given body bytes by a TCP reset
        kHold,      // cut after the given body bytes; then silence until the client goes
    };

    explicit HttpAnswer(int status = 200, std::string reason = "");

    // Sends exactly these bytes and closes: for answers no builder makes.
    static HttpAnswer Raw(std::string bytes);

    HttpAnswer& Header(std::string name, std::string value);
    // "Content-Length" is added unless a header of that name is given or
    // WithoutContentLength is asked.
    HttpAnswer& Body(std::string body);
    // The body ends with the connection, which closes after it.
    HttpAnswer& WithoutContentLength();
    HttpAnswer& PauseBeforeHead(std::chrono::milliseconds pause);
    // Sends the body in pieces of this size with a pause after each.
    HttpAnswer& BodyInPieces(std::size_t piece_size, std::chrono::milliseconds pause);
    HttpAnswer& ResetAfterBodyBytes(std::size_t bytes);
    HttpAnswer& HoldAfterBodyBytes(std::size_t bytes);

    // The status line and headers through the empty line.
    std::string HeadBytes() const;
    const std::string& BodyBytes() const { return body_; }
    Ending GetEnding() const { return ending_; }
    // How many body bytes go out before a reset or hold.
    std::size_t CutAfter() const { return cut_after_; }
    std::chrono::milliseconds HeadPause() const { return head_pause_; }
    std::size_t PieceSize() const { return piece_size_; }
    std::chrono::milliseconds PiecePause() const { return piece_pause_; }

private:
    std::string raw_;  // set for Raw answers, which bypass the rest
    bool is_raw_ = false;
    int status_;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    bool content_length_ = true;
    std::chrono::milliseconds head_pause_{0};
    std::size_t piece_size_ = 0;  // 0: the body in one piece
    std::chrono::milliseconds piece_pause_{0};
    Ending ending_ = Ending::kKeepOpen;
    std::size_t cut_after_ = 0;
};

}  // namespace Testing
}  // namespace Network

#endif
