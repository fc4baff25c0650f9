// TlsChannel: the client handshake, the certificate check, and the records in both directions.
#include "monitors/soap/TlsChannel.h"

#include <schannel.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "common/TextConv.h"

namespace Kelvo
{
namespace
{
constexpr size_t kMaxIncoming = 1u << 20; // far beyond one record and its handshake messages

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// Sends an output token of the handshake and frees it.
TlsChannel::Io SendToken(TlsChannel::Transport& transport, SecBuffer& token) noexcept
{
    TlsChannel::Io io = TlsChannel::Io::Done;
    if (token.pvBuffer && token.cbBuffer)
        io = transport.SendRaw(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
    if (token.pvBuffer)
        ::FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    token.cbBuffer = 0;
    return io;
}
} // namespace

TlsChannel::~TlsChannel()
{
    if (m_haveContext)
        ::DeleteSecurityContext(&m_context);
    if (m_haveCredentials)
        ::FreeCredentialsHandle(&m_credentials);
}

bool TlsChannel::Open(Transport& transport, const std::string& host, DWORD capMs) noexcept
{
    SCHANNEL_CRED credentials = {};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The certificate is checked below with the standard chain policy, the host name included.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    if (::AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                    &credentials, nullptr, nullptr, &m_credentials, &expiry) != SEC_E_OK)
        return false;
    m_haveCredentials = true;
    try
    {
        for (int round = 0; round < 64; ++round)
        {
            SecBuffer in[2] = {};
            in[0].BufferType = SECBUFFER_TOKEN;
            in[0].pvBuffer = m_incoming.data();
            in[0].cbBuffer = static_cast<unsigned long>(m_incoming.size());
            in[1].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {};
            out[0].BufferType = SECBUFFER_TOKEN;
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
            ULONG attributes = 0;
            const SECURITY_STATUS status = ::InitializeSecurityContextA(
                &m_credentials, m_haveContext ? &m_context : nullptr, const_cast<char*>(host.c_str()),
                kContextFlags, 0, 0, m_haveContext ? &inDesc : nullptr, 0,
                m_haveContext ? nullptr : &m_context, &outDesc, &attributes, &expiry);
            if (!m_haveContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
                m_haveContext = true;
            if (status == SEC_E_INCOMPLETE_MESSAGE)
            {
                (void)SendToken(transport, out[0]);
                if (m_incoming.size() > kMaxIncoming || transport.ReceiveRaw(m_incoming, capMs) != Io::Done)
                    return false;
                continue;
            }
            if (SendToken(transport, out[0]) != Io::Done)
                return false;
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
                return false;
            if (m_haveContext && in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= m_incoming.size())
                m_incoming.erase(0, m_incoming.size() - in[1].cbBuffer);
            else if (m_haveContext)
                m_incoming.clear();
            if (status == SEC_E_OK)
            {
                if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK)
                    return false;
                return CheckCertificate(host);
            }
            if (m_incoming.empty() && transport.ReceiveRaw(m_incoming, capMs) != Io::Done)
                return false;
        }
    }
    catch (...)
    {
    }
    return false;
}

bool TlsChannel::CheckCertificate(const std::string& host) noexcept
{
    PCCERT_CONTEXT certificate = nullptr;
    if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate)
        return false;
    bool trusted = false;
    try
    {
        std::wstring name = ThreadAnsiToWide(host);
        LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
        CERT_CHAIN_PARA chainPara = {};
        chainPara.cbSize = sizeof chainPara;
        chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                      nullptr, &chain) &&
            chain)
        {
            HTTPSPolicyCallbackData https = {};
            https.cbStruct = sizeof https;
            https.dwAuthType = AUTHTYPE_SERVER;
            https.pwszServerName = name.data();
            CERT_CHAIN_POLICY_PARA policy = {};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &https;
            CERT_CHAIN_POLICY_STATUS result = {};
            result.cbSize = sizeof result;
            trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
                      result.dwError == 0;
            ::CertFreeCertificateChain(chain);
        }
    }
    catch (...)
    {
        trusted = false;
    }
    ::CertFreeCertificateContext(certificate);
    return trusted;
}

TlsChannel::Io TlsChannel::Send(Transport& transport, std::string_view plain) noexcept
{
    try
    {
        std::vector<char> record;
        while (!plain.empty())
        {
            const size_t part = std::min<size_t>(plain.size(), m_sizes.cbMaximumMessage);
            record.assign(m_sizes.cbHeader + part + m_sizes.cbTrailer, '\0');
            std::memcpy(record.data() + m_sizes.cbHeader, plain.data(), part);
            SecBuffer buffers[4] = {};
            buffers[0] = {m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
            buffers[1] = {static_cast<unsigned long>(part), SECBUFFER_DATA, record.data() + m_sizes.cbHeader};
            buffers[2] = {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                          record.data() + m_sizes.cbHeader + part};
            buffers[3].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            if (::EncryptMessage(&m_context, 0, &desc, 0) != SEC_E_OK)
                return Io::Failed;
            const size_t size = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            const Io io = transport.SendRaw(record.data(), size);
            if (io != Io::Done)
                return io;
            plain.remove_prefix(part);
        }
        return Io::Done;
    }
    catch (...)
    {
        return Io::Failed;
    }
}

TlsChannel::Io TlsChannel::Receive(Transport& transport, std::string& plain, DWORD capMs) noexcept
{
    try
    {
        for (;;)
        {
            if (!m_incoming.empty())
            {
                SecBuffer buffers[4] = {};
                buffers[0] = {static_cast<unsigned long>(m_incoming.size()), SECBUFFER_DATA,
                              m_incoming.data()};
                buffers[1].BufferType = buffers[2].BufferType = buffers[3].BufferType = SECBUFFER_EMPTY;
                SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
                const SECURITY_STATUS status = ::DecryptMessage(&m_context, &desc, 0, nullptr);
                if (status == SEC_E_OK)
                {
                    std::string extra;
                    const size_t before = plain.size();
                    for (const SecBuffer& b : buffers)
                    {
                        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer)
                            plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                        else if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer)
                            extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                    }
                    m_incoming.swap(extra);
                    if (plain.size() > before)
                        return Io::Done;
                    continue; // a record without data
                }
                if (status == SEC_I_CONTEXT_EXPIRED)
                    return Io::Closed; // the server's close_notify
                if (status != SEC_E_INCOMPLETE_MESSAGE)
                    return Io::Failed;
                if (m_incoming.size() > kMaxIncoming)
                    return Io::Failed;
            }
            const size_t had = m_incoming.size();
            const Io io = transport.ReceiveRaw(m_incoming, capMs);
            if (io == Io::Closed && had != 0)
                return Io::Failed; // cut off inside a record
            if (io != Io::Done)
                return io;
        }
    }
    catch (...)
    {
        return Io::Failed;
    }
}
} // namespace Kelvo
