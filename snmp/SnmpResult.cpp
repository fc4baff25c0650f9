// The table of result texts, indexed by the absolute value of a result code.
#include "snmp/SnmpResult.h"

#include <iterator>

namespace Kelvo::Snmp
{
namespace
{
// Turns result codes into fixed English texts. A caller hands resultText a code, which is
// range-checked, made non-negative and used as the row number in this table, so a row's position
// is its meaning and the numbers at the right are only reading aids. Code -19, for instance, reads
// row 19, "SNMP : INVALID TIMEOUT". The rows must stay in step with the constants in SnmpResult.h:
// a row put in or taken out in the middle shifts every later text by one code. The table is
// compile-time constant data, so it needs no set-up call or lock.
constexpr const char* s_resultTexts[] = {
    "SNMP : SUCCESS",                                  // 0
    "SNMP : GENERAL ERROR",                            // -1
    "SNMP : INVALID INTEGER",                          // -2
    "SNMP : INVALID IPADDRESS",                        // -3
    "SNMP : INVALID UDPPORT",                          // -4
    "SNMP : INVALID IPXADDRESS",                       // -5
    "SNMP : INVALID OCTETSTRING",                      // -6
    "SNMP : INVALID OID",                              // -7
    "SNMP : INVALID PDU",                              // -8
    "SNMP : INVALID VARBIND IN PDU",                   // -9
    "SNMP : INVALID PDU TYPE",                         // -10
    "SNMP : INVALID PHYSICAL ADDRESS",                 // -11
    "SNMP : INVALID PRINTER NAME",                     // -12
    "SNMP : INVALID PRINTER DESCRIPTION",              // -13
    "SNMP : INVALID PRINTER STATUS",                   // -14
    "SNMP : INVALID OID IN VARBIND",                   // -15
    "SNMP : INVALID VALUE IN VARBIND",                 // -16
    "SNMP : INVALID ADDRESS IN TARGET",                // -17
    "SNMP : INVALID RETRY COUNT",                      // -18
    "SNMP : INVALID TIMEOUT",                          // -19
    "SNMP : INVALID VERSION",                          // -20
    "SNMP : INVALID READ COMMUNITY",                   // -21
    "SNMP : INVALID WRITE COMMUNITY",                  // -22
    "SNMP : INVALID TARGET",                           // -23
    "TFTP : INVALID FILENAME",                         // -24
    "TFTP : SOCKET ERROR",                             // -25
    "TFTP : INVALID SOURCE",                           // -26
    "TFTP : INVALID REQUEST",                          // -27
    "TFTP : FAILURE",                                  // -28
    "IP : WINSOCK STARTUP ERROR",                      // -29
    "IP : CREATE SOCKET ERROR",                        // -30
    "IP : IO CONTROL ON SOCKET ERROR",                 // -31
    "IP : INITIALIZATION ERROR",                       // -32
    "IP : TRAP - THREAD CREATE ERROR",                 // -33
    "IP : TRAP - CREATE SOCKET ERROR",                 // -34
    "IP : TRAP - BIND SOCKET ERROR",                   // -35
    "IP : BROADCAST - INVALID REQUEST",                // -36
    "IP : BROADCAST - TIMEOUT ERROR",                  // -37
    "IP : BROADCAST - SET SOCKET OPTION ERROR",        // -38
    "IP : BROADCAST - SEND ERROR",                     // -39
    "IP : TRANSMIT - INVALID REQUEST",                 // -40
    "IP : TRANSMIT - TIMEOUT ERROR",                   // -41
    "IP : TRANSMIT - SET SOCKET OPTION ERROR",         // -42
    "IP : TRANSMIT - SEND ERROR",                      // -43
    "IP : RECEIVE - INVALID REQUEST",                  // -44
    "IP : REX TIMEOUT ERROR",                          // -45
    "IP : RECEIVE - SET SOCKET OPTION ERROR",          // -46
    "IP : RECEIVE - RECEIVE ERROR",                    // -47
    "SNMP : INVALID TIMETICKS",                        // -48
    "SNMP : INVALID COUNTER",                          // -49
    "SNMP : INVALID GAUGE",                            // -50
    "SNMP : INVALID COMMUNITY",                        // -51
    "SNMP : NO ADDRESS IN TARGET",                     // -52
    "SNMP : GET ERROR",                                // -53
    "SNMP : GETNEXT ERROR",                            // -54
    "SNMP : SET ERROR",                                // -55
    "SNMP : BROADCAST INVALID PARAMETERS",             // -56
    "SNMP : BROADCAST ERROR",                          // -57
    "SNMP : ZERO LENGTH OCTETSTRING",                  // -58
    "IPX : WINSOCK STARTUP ERROR",                     // -59
    "IPX : CREATE SOCKET ERROR",                       // -60
    "IPX : IO CONTROL ON SOCKET ERROR",                // -61
    "IPX : INITIALIZATION ERROR",                      // -62
    "IPX : TRAP - THREAD CREATE ERROR",                // -63
    "IPX : TRAP - CREATE SOCKET ERROR",                // -64
    "IPX : TRAP - BIND SOCKET ERROR",                  // -65
    "IPX : BROADCAST - INVALID REQUEST",               // -66
    "IPX : BROADCAST - TIMEOUT ERROR",                 // -67
    "IPX : BROADCAST - SET SOCKET OPTION ERROR",       // -68
    "IPX : BROADCAST - SEND ERROR",                    // -69
    "IPX : TRANSMIT - INVALID REQUEST",                // -70
    "IPX : TRANSMIT - TIMEOUT ERROR",                  // -71
    "IPX : TRANSMIT - SET SOCKET OPTION ERROR",        // -72
    "IPX : TRANSMIT - SEND ERROR",                     // -73
    "IPX : RECEIVE - INVALID REQUEST",                 // -74
    "IPX : RECEIVE - TIMEOUT ERROR",                   // -75
    "IPX : RECEIVE - SET SOCKET OPTION ERROR",         // -76
    "IPX : RECEIVE - RECEIVE ERROR",                   // -77
    "IPX : BIND SOCKET ERROR",                         // -78
    "IPX : SAP BROADCAST - INVALID REQUEST",           // -79
    "IPX : SAP BROADCAST - SET SOCKET OPTION ERROR",   // -80
    "IPX : SAP BROADCAST - TIMEOUT ERROR",             // -81
    "IPX : SAP BROADCAST - SEND ERROR",                // -82
    "TFTP : INVALID PARAMETERS",                       // -83
    "TFTP : INVALID TARGET",                           // -84
    "SNMP : REGISTRATION - INVALID PARAMETERS",        // -85
    "SNMP : REGISTRATION ERROR",                       // -86
    "SNMP : UNREGISTRATION ERROR",                     // -87
    "DLC : INITIALIZATION ERROR\t",                    // -88
    "DLC : BROADCAST - INVALID REQUEST",               // -89
    "DLC : TRANSMIT - INVALID REQUEST",                // -90
    "DLC : RECEIVE - INVALID REQUEST",                 // -91
    "DLC : TRAP - THREAD CREATE ERROR",                // -92
    "DLC : DLC DRIVER NOT AVAILABLE",                  // -93
    "SNMP : REGISTRATION - TRAPSERVER INIT TIMEOUT",   // -94
    "SNMP : REGISTRATION - DUPLICATE APP NAME",        // -95
    "SNMP : REGISTRATION - OPERATION TIMED OUT",       // -96
    "SNMP : UNREGISTRATION - OPERATION TIMED OUT",     // -97
    "SNMP : TRAP SERVER - OPERATION TIMED OUT",        // -98
    "DLC : UNABLE TO OPEN ADAPTER",                    // -99
    "DLC : UNABLE TO OBTAIN ADAPTER STATUS",           // -100
    "DLC : UNABLE TO CREATE PROTOCOL BUFFERS",         // -101
    "DLC : UNABLE TO OPEN SAP",                        // -102
    "DLC : UNABLE TO CLOSE SAP",                       // -103
    "DLC : POST RECEIVE EVENT ERROR",                  // -104
    "DLC : TRANSMIT ERROR",                            // -105
    "DLC : UNABLE TO POST READ EVENT",                 // -106
    "DLC : UNABLE TO CANCEL OPERATION",                // -107
    "DLC : UNABLE TO CLOSE ADAPTER",                   // -108
    "DLC : UNABLE TO FREE PROTOCOL BUFFERS",           // -109
    "SNMP : REGISTRATION - INVALID APP NAME",          // -110
    "SNMP : UNREGISTRATION - INVALID APP NAME",        // -111
    "SNMP : REGISTRATION - TRAP SERVER INIT ERROR",    // -112
    "SNMP : GET - INVALID REPLY FROM HOST ON DLC",     // -113
    "SNMP : GET - INVALID REPLY FROM HOST ON IP",      // -114
    "SNMP : GET - INVALID REPLY FROM HOST ON IPX",     // -115
    "SNMP : GETNEXT - INVALID REPLY FROM HOST ON DLC", // -116
    "SNMP : GETNEXT - INVALID REPLY FROM HOST ON IP",  // -117
    "SNMP : GETNEXT - INVALID REPLY FROM HOST ON IPX", // -118
    "SNMP : SET - INVALID REPLY FROM HOST ON DLC",     // -119
    "SNMP : SET - INVALID REPLY FROM HOST ON IP",      // -120
    "SNMP : SET - INVALID REPLY FROM HOST ON IPX",     // -121
    "SNMP : BCAST_USERPROTOCOL_ERROR",                 // -122
    "SNMP : DLC_RX_TIMEOUT_ERROR",                     // -123
    "SNMP : DLC_RX_STATUSCHANGE_ERROR",                // -124
};
// Rows 0 to 124 make 125, which is the count the bounds in resultText rely on. With a row missing,
// code -124 would read past the end; with one too many, the last text could not be reached. A
// forgotten comma is caught too, because the compiler joins two adjacent string literals into one
// row and the count drops to 124. Only the count is checked: two swapped rows still compile, so
// compare the order with SnmpResult.h by eye. A new code -125 needs a row at the end, 126 here and
// 125 in both bounds.
static_assert(std::size(s_resultTexts) == 125);
} // namespace

// The result is never null: it is a table row or the empty text, so it can go straight into a %s
// format or strlen. Since no row is empty, an empty first character means that the code is
// unknown, as with 125 or -125. The pointer refers to a string literal, so the caller may keep it
// without copying and must not free it or write to it. Nothing is allocated or stored here, which
// is why the function can promise noexcept and why calls from several threads do not disturb each
// other.
const char* resultText(int code) noexcept
{
    // Compared before negating, so that INT_MIN never reaches the negation.
    if (code < -124 || code > 124)
        return "";
    // The range test above leaves -124 to 124 here, so the index is 0 to 124 and hits a row. A
    // failure code is negated, -53 to 53 for "SNMP : GET ERROR"; 0 and positive codes are used as
    // they are, so 0 gives "SNMP : SUCCESS". The ends fit exactly: -124 becomes 124, the last row,
    // while -125 has already left with the empty text. If the table grows, both limits in the test
    // have to grow with it, or the new row stays out of reach for one of the signs.
    return s_resultTexts[code < 0 ? -code : code];
}
} // namespace Kelvo::Snmp
