// HttpResponseParser: the status line, the few header fields the exchange needs, and the two
// framings of a body.
#include "monitors/soap/HttpResponseParser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace Kelvo
{
namespace
{
constexpr size_t kMaxChunkLine = 1024;

std::string_view Trim(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Decimal digits only, checked for overflow.
bool ParseLength(std::string_view text, size_t& out) noexcept
{
    if (text.empty())
        return false;
    size_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const size_t digit = static_cast<size_t>(c - '0');
        if (value > (SIZE_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The end of the head: after the first empty line. npos while it has not come.
size_t HeadEnd(const std::string& bytes) noexcept
{
    const size_t crlf = bytes.find("\r\n\r\n");
    const size_t lf = bytes.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos)
        return std::string::npos;
    if (lf == std::string::npos || (crlf != std::string::npos && crlf + 1 < lf))
        return crlf + 4;
    return lf + 2;
}
} // namespace

HttpResponseParser::State HttpResponseParser::Fail() noexcept
{
    m_state = State::Bad;
    m_body.clear();
    m_pending.clear();
    return m_state;
}

bool HttpResponseParser::ParseHead(const std::string& head) noexcept
{
    std::string_view rest(head);
    bool first = true;
    bool haveLength = false;
    bool chunked = false;
    bool otherCoding = false;
    while (!rest.empty())
    {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first)
        {
            // "HTTP/1.x NNN", then a blank and a reason, or nothing.
            first = false;
            if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." ||
                !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ' ||
                (line.size() > 12 && line[12] != ' '))
                return false;
            int status = 0;
            for (size_t i = 9; i < 12; ++i)
            {
                if (!std::isdigit(static_cast<unsigned char>(line[i])))
                    return false;
                status = status * 10 + (line[i] - '0');
            }
            if (status < 100)
                return false;
            m_status = status;
            continue;
        }
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        // A folded continuation line or a field without a name is not taken on a guess.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
            return false;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "Content-Length"))
        {
            size_t length = 0;
            if (!ParseLength(value, length) || (haveLength && length != m_length))
                return false;
            haveLength = true;
            m_length = length;
        }
        else if (EqualNoCase(name, "Transfer-Encoding"))
        {
            const size_t comma = value.rfind(',');
            const std::string_view last =
                Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
            chunked = EqualNoCase(last, "chunked");
            otherCoding = !chunked;
        }
        else if (EqualNoCase(name, "Location"))
        {
            m_location.assign(value.data(), value.size());
        }
    }
    if (first)
        return false;
    if (m_status != 200)
    {
        m_state = State::Complete;
        return true;
    }
    if (otherCoding)
        return false;
    if (chunked)
    {
        m_framing = Framing::Chunked;
        m_chunk = Chunk::SizeLine;
        m_length = 0;
        m_state = State::Body;
        return true;
    }
    if (!haveLength || m_length > m_maxBody)
        return false;
    m_framing = Framing::Length;
    m_state = m_length == 0 ? State::Complete : State::Body;
    return true;
}

bool HttpResponseParser::TakeBody() noexcept
{
    if (m_framing == Framing::Chunked)
        return TakeChunks();
    const size_t take = std::min(m_pending.size(), m_length - m_body.size());
    m_body.append(m_pending, 0, take);
    m_pending.erase(0, take);
    if (m_body.size() == m_length)
        m_state = State::Complete;
    return true;
}

bool HttpResponseParser::TakeChunks() noexcept
{
    for (;;)
    {
        switch (m_chunk)
        {
        case Chunk::SizeLine: {
            const size_t nl = m_pending.find('\n');
            if (nl == std::string::npos)
                return m_pending.size() <= kMaxChunkLine;
            if (nl > kMaxChunkLine)
                return false;
            std::string_view line(m_pending.data(), nl);
            const size_t extension = line.find(';');
            line = Trim(line.substr(0, extension));
            if (line.empty())
                return false;
            size_t size = 0;
            for (char c : line)
            {
                const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                              : -1;
                if (digit < 0 || size > (SIZE_MAX >> 4))
                    return false;
                size = (size << 4) | static_cast<size_t>(digit);
            }
            m_pending.erase(0, nl + 1);
            if (size == 0)
            {
                m_chunk = Chunk::Trailer;
                m_length = 0;
                break;
            }
            if (size > m_maxBody - m_body.size())
                return false;
            m_length = size;
            m_chunk = Chunk::Data;
            break;
        }
        case Chunk::Data: {
            const size_t take = std::min(m_pending.size(), m_length);
            m_body.append(m_pending, 0, take);
            m_pending.erase(0, take);
            m_length -= take;
            if (m_length != 0)
                return true;
            m_chunk = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd:
            if (m_pending.empty())
                return true;
            if (m_pending[0] == '\n')
                m_pending.erase(0, 1);
            else if (m_pending.size() < 2)
                return m_pending[0] == '\r';
            else if (m_pending.compare(0, 2, "\r\n") == 0)
                m_pending.erase(0, 2);
            else
                return false;
            m_chunk = Chunk::SizeLine;
            break;
        case Chunk::Trailer: {
            const size_t nl = m_pending.find('\n');
            if (nl == std::string::npos)
                return m_length + m_pending.size() <= kMaxHead;
            const bool empty = nl == 0 || (nl == 1 && m_pending[0] == '\r');
            m_length += nl + 1;
            m_pending.erase(0, nl + 1);
            if (m_length > kMaxHead)
                return false;
            if (empty)
            {
                m_state = State::Complete;
                return true;
            }
            break;
        }
        }
    }
}

HttpResponseParser::State HttpResponseParser::Feed(const char* data, size_t size) noexcept
{
    if (m_state == State::Bad || size == 0)
        return m_state;
    if (m_state == State::Complete)
    {
        // Bytes after a whole answer: it was not what its head said. The body of another
        // status is not read.
        return m_status == 200 ? Fail() : m_state;
    }
    try
    {
        m_pending.append(data, size);
        while (m_state == State::Head)
        {
            const size_t end = HeadEnd(m_pending);
            if (end == std::string::npos)
                return m_pending.size() > kMaxHead ? Fail() : m_state;
            if (end > kMaxHead)
                return Fail();
            const std::string head = m_pending.substr(0, end);
            m_pending.erase(0, end);
            m_status = 0;
            if (!ParseHead(head))
                return Fail();
            if (m_status < 200) // an interim answer: the real one follows
                m_state = State::Head;
        }
        if (m_state == State::Body && !TakeBody())
            return Fail();
        if (m_state == State::Complete && m_status == 200 && !m_pending.empty())
            return Fail();
        if (m_state == State::Complete)
            m_pending.clear();
        return m_state;
    }
    catch (...)
    {
        return Fail();
    }
}

HttpResponseParser::State HttpResponseParser::End() noexcept
{
    if (m_state == State::Head || m_state == State::Body)
        return Fail();
    return m_state;
}
} // namespace Kelvo
