// HttpResponseParser: the head and body of one HTTP/1.x answer as it arrives, and whether it
// is whole.
//
// A SOAP answer is taken only when it is complete: a status line of HTTP/1.x, and for status
// 200 a body of exactly its Content-Length, or a chunked body up to its last chunk and
// trailer. A body with neither cannot be told from a cut-off one and is refused, as is a head
// or chunk line that is too long, a body beyond the cap, and anything that follows a
// complete answer. For other statuses the head alone is read (a redirect needs its
// Location, nothing else).
#pragma once

#include <cstddef>
#include <string>

namespace Kelvo
{
class HttpResponseParser
{
  public:
    enum class State
    {
        Head,     // the head is not complete yet
        Body,     // status 200: the body is not complete yet
        Complete, // the head of another status, or status 200 with its whole body
        Bad,      // not HTTP, malformed, too large, cut off or followed by more bytes
    };

    static constexpr size_t kMaxHead = 65536;

    explicit HttpResponseParser(size_t maxBody) noexcept : m_maxBody(maxBody) {}

    // Takes the next bytes of the connection.
    State Feed(const char* data, size_t size) noexcept;
    // The peer ended the connection.
    State End() noexcept;

    [[nodiscard]] State Current() const noexcept { return m_state; }
    [[nodiscard]] int Status() const noexcept { return m_status; }
    [[nodiscard]] const std::string& Location() const noexcept { return m_location; }
    [[nodiscard]] std::string& Body() noexcept { return m_body; }

  private:
    enum class Framing
    {
        Length,
        Chunked,
    };
    enum class Chunk
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer,
    };

    [[nodiscard]] bool ParseHead(const std::string& head) noexcept;
    // Consumes what it can of m_pending; false when the body is malformed or too large.
    [[nodiscard]] bool TakeBody() noexcept;
    [[nodiscard]] bool TakeChunks() noexcept;
    State Fail() noexcept;

    size_t m_maxBody;
    State m_state = State::Head;
    int m_status = 0;
    std::string m_location;
    Framing m_framing = Framing::Length;
    size_t m_length = 0; // Content-Length, or what is left of the current chunk
    Chunk m_chunk = Chunk::SizeLine;
    std::string m_pending; // bytes not taken yet
    std::string m_body;
};
} // namespace Kelvo
