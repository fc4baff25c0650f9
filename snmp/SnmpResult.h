// Result codes of the SNMP library and its transports: 0 for success, a negative number for a
// failure. Their texts come from resultText (SNMPManager::errorToString hands them out).
#pragma once

#include "snmp/SnmpExport.h"

namespace Kelvo::Snmp
{
namespace Result
{
// The codes run without a gap from 0 down to -124, and resultText finds a text by the absolute
// value, so renumbering one here would pair it with another code's text. Being constexpr, the
// numbers are also compiled into every program that includes this header.
inline constexpr int Success = 0;
// Target::setIPv6Address returns this once its ten entries are used. Functions that return a
// length, such as Target::encodeHeader, also answer -1 on failure.
inline constexpr int GeneralError = -1;
inline constexpr int InvalidInteger = -2;
inline constexpr int InvalidIPAddress = -3;
inline constexpr int InvalidUdpPort = -4;
inline constexpr int InvalidIPXAddress = -5;
inline constexpr int InvalidOctetString = -6;
inline constexpr int InvalidOid = -7;
inline constexpr int InvalidPdu = -8;
inline constexpr int InvalidVarBindInPdu = -9;
inline constexpr int InvalidPduType = -10;
inline constexpr int InvalidPhysAddress = -11;
inline constexpr int InvalidPrinterName = -12;
inline constexpr int InvalidPrinterDescription = -13;
inline constexpr int InvalidPrinterStatus = -14;
inline constexpr int InvalidOidInVarBind = -15;
inline constexpr int InvalidValueInVarBind = -16;
inline constexpr int InvalidAddressInTarget = -17;
// Target::setRetryCount accepts 0 to 5; a count of 6 gives this code and the earlier count stays
// in force.
inline constexpr int InvalidRetryCount = -18;
// Target::setTimeout accepts 1 to 60 seconds, so 0 is refused and cannot stand for "no time-out".
inline constexpr int InvalidTimeout = -19;
inline constexpr int InvalidVersion = -20;
// Target::setReadCommunity and setWriteCommunity share one check that reports InvalidCommunity, so
// their callers compare with -51, not with this code or the next.
inline constexpr int InvalidReadCommunity = -21;
inline constexpr int InvalidWriteCommunity = -22;
// Target::isValid folds several causes into this code: no valid address, a bad read community or a
// bad write community. A caller that needs the cause has to test the parts itself.
inline constexpr int InvalidTarget = -23;
inline constexpr int TftpInvalidFilename = -24;
inline constexpr int TftpSocketError = -25;
inline constexpr int TftpInvalidSource = -26;
inline constexpr int TftpInvalidRequest = -27;
inline constexpr int TftpFailure = -28;
inline constexpr int IpWinsockStartupError = -29;
// Target::ResolveAddress also uses -30, for a name the resolver knows but has no address for, so
// after that call the code does not point to a socket.
inline constexpr int IpCreateSocketError = -30;
inline constexpr int IpIoControlError = -31;
// After Target::ResolveAddress, -32 stands for the resolver failures other than a name without an
// address.
inline constexpr int IpInitializationError = -32;
inline constexpr int IpTrapThreadCreateError = -33;
inline constexpr int IpTrapCreateSocketError = -34;
inline constexpr int IpTrapBindSocketError = -35;
inline constexpr int IpBroadcastInvalidRequest = -36;
inline constexpr int IpBroadcastTimeout = -37;
inline constexpr int IpBroadcastSetSockOptError = -38;
inline constexpr int IpBroadcastSendError = -39;
inline constexpr int IpTransmitInvalidRequest = -40;
inline constexpr int IpTransmitTimeout = -41;
inline constexpr int IpTransmitSetSockOptError = -42;
inline constexpr int IpTransmitSendError = -43;
inline constexpr int IpReceiveInvalidRequest = -44;
inline constexpr int IpRexTimeout = -45;
inline constexpr int IpReceiveSetSockOptError = -46;
inline constexpr int IpReceiveError = -47;
inline constexpr int InvalidTimeTicks = -48;
inline constexpr int InvalidCounter = -49;
inline constexpr int InvalidGauge = -50;
// Given for a null community, an empty one, or one longer than 25 characters.
inline constexpr int InvalidCommunity = -51;
// Target::setAgentAddress gives this for a null pointer. A target that merely holds no valid
// address gets InvalidTarget from isValid instead.
inline constexpr int NoAddressInTarget = -52;
inline constexpr int GetError = -53;
inline constexpr int GetNextError = -54;
inline constexpr int SetError = -55;
inline constexpr int BroadcastInvalidParameters = -56;
inline constexpr int BroadcastError = -57;
inline constexpr int ZeroLengthOctetString = -58;
// From here to -77 the IPX codes follow the order of the IP codes -29 to -47, each 30 lower:
// IpTransmitTimeout is -41 and IpxTransmitTimeout is -71. The codes from -78 on have no IP
// counterpart.
inline constexpr int IpxWinsockStartupError = -59;
inline constexpr int IpxCreateSocketError = -60;
inline constexpr int IpxIoControlError = -61;
inline constexpr int IpxInitializationError = -62;
inline constexpr int IpxTrapThreadCreateError = -63;
inline constexpr int IpxTrapCreateSocketError = -64;
inline constexpr int IpxTrapBindSocketError = -65;
inline constexpr int IpxBroadcastInvalidRequest = -66;
inline constexpr int IpxBroadcastTimeout = -67;
inline constexpr int IpxBroadcastSetSockOptError = -68;
inline constexpr int IpxBroadcastSendError = -69;
inline constexpr int IpxTransmitInvalidRequest = -70;
inline constexpr int IpxTransmitTimeout = -71;
inline constexpr int IpxTransmitSetSockOptError = -72;
inline constexpr int IpxTransmitSendError = -73;
inline constexpr int IpxReceiveInvalidRequest = -74;
inline constexpr int IpxReceiveTimeout = -75;
inline constexpr int IpxReceiveSetSockOptError = -76;
inline constexpr int IpxReceiveError = -77;
inline constexpr int IpxBindSocketError = -78;
inline constexpr int IpxSapBroadcastInvalidRequest = -79;
inline constexpr int IpxSapBroadcastSetSockOptError = -80;
inline constexpr int IpxSapBroadcastTimeout = -81;
inline constexpr int IpxSapBroadcastSendError = -82;
inline constexpr int TftpInvalidParameters = -83;
inline constexpr int TftpInvalidTarget = -84;
inline constexpr int RegistrationInvalidParameters = -85;
inline constexpr int RegistrationError = -86;
inline constexpr int UnregistrationError = -87;
// The DLC codes are not one block: registration and trap server codes sit between them, and more
// DLC codes follow at -113, -116, -119, -123 and -124. Compare with single codes, as a range test
// would not identify the transport.
inline constexpr int DlcInitializationError = -88;
inline constexpr int DlcBroadcastInvalidRequest = -89;
inline constexpr int DlcTransmitInvalidRequest = -90;
inline constexpr int DlcReceiveInvalidRequest = -91;
inline constexpr int DlcTrapThreadCreateError = -92;
inline constexpr int DlcDriverNotAvailable = -93;
inline constexpr int RegistrationTrapServerInitTimeout = -94;
inline constexpr int RegistrationDuplicateAppName = -95;
inline constexpr int RegistrationTimedOut = -96;
inline constexpr int UnregistrationTimedOut = -97;
inline constexpr int TrapServerTimedOut = -98;
inline constexpr int DlcOpenAdapterError = -99;
inline constexpr int DlcAdapterStatusError = -100;
inline constexpr int DlcCreateBuffersError = -101;
inline constexpr int DlcOpenSapError = -102;
inline constexpr int DlcCloseSapError = -103;
inline constexpr int DlcPostReceiveEventError = -104;
inline constexpr int DlcTransmitError = -105;
inline constexpr int DlcPostReadEventError = -106;
inline constexpr int DlcCancelError = -107;
inline constexpr int DlcCloseAdapterError = -108;
inline constexpr int DlcFreeBuffersError = -109;
inline constexpr int RegistrationInvalidAppName = -110;
inline constexpr int UnregistrationInvalidAppName = -111;
inline constexpr int RegistrationTrapServerInitError = -112;
// The nine invalid reply codes go by operation (get, get-next, set), then by transport (DLC, IP,
// IPX). Set over IP is therefore -113 - 2*3 - 1 = -120.
inline constexpr int GetInvalidReplyDlc = -113;
inline constexpr int GetInvalidReplyIp = -114;
inline constexpr int GetInvalidReplyIpx = -115;
inline constexpr int GetNextInvalidReplyDlc = -116;
inline constexpr int GetNextInvalidReplyIp = -117;
inline constexpr int GetNextInvalidReplyIpx = -118;
inline constexpr int SetInvalidReplyDlc = -119;
inline constexpr int SetInvalidReplyIp = -120;
inline constexpr int SetInvalidReplyIpx = -121;
inline constexpr int BcastUserProtocolError = -122;
inline constexpr int DlcRxTimeout = -123;
// The last number that has a text; a code below it gets the empty text from resultText unless the
// lookup is extended too.
inline constexpr int DlcRxStatusChange = -124;
// Beyond the table (no text): a request ended by its caller's cancel event or check before an
// answer came.
inline constexpr int RequestCancelled = -126;
} // namespace Result

// The text of a code, looked up by its absolute value (5 and -5 give the same text); the empty
// text for a code outside -124..124. The texts are static and never change.
KELVO_SNMP_API const char* resultText(int code) noexcept;
} // namespace Kelvo::Snmp
