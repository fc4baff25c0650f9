// The named kernel objects through which the trap server and the registered applications
// meet (no namespace prefix, case as written), shared by the library and the trap server.
// The per-application events are the application name followed by one of the suffixes.
#pragma once

namespace Kelvo::Snmp::TrapServerNames
{
inline constexpr char kMapping[] = "TrapServerFileMappingObject";
inline constexpr char kAccessMutex[] = "TS-SNMPSharedMemAccessMutex";
inline constexpr char kRunningEvent[] = "TrapServerRunningEvent";
inline constexpr char kRegEvent[] = "TrapServerRegEvent";
inline constexpr char kRegSuccessSuffix[] = "RegSuccess";
inline constexpr char kRegFailureSuffix[] = "RegFailure";
inline constexpr char kReadStartSuffix[] = "TrapReadStartEvent";
inline constexpr char kReadEndSuffix[] = "TrapReadEndEvent";
// The mapping of an application's own ring of trap records (TrapRing), made by its reader.
inline constexpr char kRingSuffix[] = "TrapRing";
inline constexpr char kProgram[] = "DadAziv.exe";
// The trap server's own: one server per session, and the request to end it (DadAziv.exe /Stop).
inline constexpr char kInstanceMutex[] = "TrapServerInstanceMutex";
inline constexpr char kStopEvent[] = "TrapServerStopEvent";

// How long either side waits for the access mutex.
inline constexpr unsigned long kAccessWaitMs = 5000;
} // namespace Kelvo::Snmp::TrapServerNames
