// KELVO_SNMP_API marks what KelvoSrv.exe exports of the SNMP library and its transports.
//
// The library is compiled into the executable, which exports these classes and functions; a
// program that links against the executable's import library defines KELVO_SNMP_IMPORT before
// including the headers. The native build has no such boundary.
#pragma once

#if defined(_WIN32)
#if defined(KELVO_SNMP_IMPORT)
#define KELVO_SNMP_API __declspec(dllimport)
#else
#define KELVO_SNMP_API __declspec(dllexport)
#endif
#else
#define KELVO_SNMP_API
#endif
