// TlsChannel: TLS over a connection that the caller owns and waits on (Schannel through SSPI),
// so that an https exchange keeps the same bounds as a plain one: every wait is the caller's,
// with its deadline and its stop and cancel events, and nothing blocks in a call of its own.
//
// The server's certificate is checked with the platform's standard validation: a chain to a
// trusted root for server authentication, and the host name against the certificate
// (CERT_CHAIN_POLICY_SSL). A certificate that fails is refused; no check is relaxed.
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <string>
#include <string_view>

namespace Kelvo
{
class TlsChannel
{
  public:
    enum class Io
    {
        Done,     // bytes were sent, or some arrived
        Closed,   // the peer ended the connection
        TimedOut, // nothing within the wait
        Failed,   // an error, the deadline, or the caller's stop
    };

    // The connection under the channel, waited on by its owner.
    class Transport
    {
      public:
        virtual ~Transport() = default;
        // Sends all of it.
        [[nodiscard]] virtual Io SendRaw(const char* data, size_t size) noexcept = 0;
        // Appends what arrives, waiting at most capMs (and never past the owner's deadline).
        [[nodiscard]] virtual Io ReceiveRaw(std::string& into, DWORD capMs) noexcept = 0;
    };

    TlsChannel() noexcept = default;
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake with `host` and the check of its certificate; false when either fails.
    [[nodiscard]] bool Open(Transport& transport, const std::string& host, DWORD capMs) noexcept;
    [[nodiscard]] Io Send(Transport& transport, std::string_view plain) noexcept;
    // Appends the next decrypted bytes to `plain`.
    [[nodiscard]] Io Receive(Transport& transport, std::string& plain, DWORD capMs) noexcept;

  private:
    [[nodiscard]] bool CheckCertificate(const std::string& host) noexcept;

    CredHandle m_credentials = {};
    CtxtHandle m_context = {};
    bool m_haveCredentials = false;
    bool m_haveContext = false;
    SecPkgContext_StreamSizes m_sizes = {};
    std::string m_incoming; // raw bytes not decrypted yet
};
} // namespace Kelvo
