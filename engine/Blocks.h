// Binary task definitions: the fixed headers of MonitorBlock and ActionBlock, the type codes
// that select a monitor or action class, and little-endian field access.
//
// A block is a plain byte array that clients pass through COM and that the task store keeps
// byte for byte in the registry. Only the header is common to all types; the parameter area
// behind it belongs to each concrete monitor or action class. Fields are read and written
// through the helpers below, never by casting a caller's buffer to a struct, so that a short
// or unaligned block cannot be misread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "KelvoSrv.h"

namespace Kelvo
{
// Header sizes.
inline constexpr ULONG kMonitorHeaderSize = 12;
inline constexpr ULONG kActionHeaderSize = 28;

// Header versions. Monitors of the polling types have a second, longer layout (0x10001).
inline constexpr ULONG kMonitorVersion = 0x10000;
inline constexpr ULONG kMonitorVersionEx = 0x10001;
inline constexpr ULONG kActionVersion = 0x10000;

// Header field offsets (both block kinds share the first twelve bytes).
inline constexpr size_t kOffVersion = 0;
inline constexpr size_t kOffSubtype = 4;
inline constexpr size_t kOffType = 6;
inline constexpr size_t kOffTypeWord = 4; // subtype in the low half, type in the high half
inline constexpr size_t kOffOptions = 8;
inline constexpr size_t kOffComponent = 12; // ActionBlock only

// The MonitorType and ActionType codes (MONITOR_*, ACTION_*) come with the interfaces.

// Codes that name a monitor or action type at all. Whether a class exists for a code is the
// creation table's answer (TaskObjectFactory); both must agree before an object is made.
[[nodiscard]] constexpr bool IsMonitorTypeCode(ULONG type) noexcept
{
    return (type >= MONITOR_SPOOL && type <= MONITOR_MESSAGE) || type == MONITOR_CUSTOM;
}
[[nodiscard]] constexpr bool IsActionTypeCode(ULONG type) noexcept
{
    return type <= ACTION_EXEC || type == ACTION_CUSTOM;
}

// The type word: header bytes 4 to 7 read as one u32, type in the high half, subtype in the
// low half. Classes compare it as a whole (0x70000 is the message monitor with subtype 0).
[[nodiscard]] constexpr ULONG MakeTypeWord(USHORT type, USHORT subtype) noexcept
{
    return (static_cast<ULONG>(type) << 16) | subtype;
}
[[nodiscard]] constexpr USHORT TypeOfWord(ULONG typeWord) noexcept
{
    return static_cast<USHORT>(typeWord >> 16);
}
[[nodiscard]] constexpr USHORT SubtypeOfWord(ULONG typeWord) noexcept
{
    return static_cast<USHORT>(typeWord & 0xFFFF);
}

// Status values that monitors pass to OnStatus: kind in the high half, detail in the low half.
inline constexpr ULONG kStatusMonitorStarted = 0x10000;
inline constexpr ULONG kStatusMonitorEnded = 0x20000;
inline constexpr ULONG kStatusCondition = 0x30000;
inline constexpr ULONG kStatusDeviceChange = 0x40000;

// Little-endian field access on raw bytes. The caller has checked the block length.
[[nodiscard]] inline USHORT ReadU16(const void* block, size_t offset) noexcept
{
    const BYTE* p = static_cast<const BYTE*>(block) + offset;
    return static_cast<USHORT>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline ULONG ReadU32(const void* block, size_t offset) noexcept
{
    const BYTE* p = static_cast<const BYTE*>(block) + offset;
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}
inline void WriteU16(void* block, size_t offset, USHORT value) noexcept
{
    BYTE* p = static_cast<BYTE*>(block) + offset;
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
}
inline void WriteU32(void* block, size_t offset, ULONG value) noexcept
{
    BYTE* p = static_cast<BYTE*>(block) + offset;
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
    p[2] = static_cast<BYTE>(value >> 16);
    p[3] = static_cast<BYTE>(value >> 24);
}
// GUIDs are kept in the standard in-memory layout (Data1..Data3 little-endian, Data4 bytes).
[[nodiscard]] inline GUID ReadGuid(const void* block, size_t offset) noexcept
{
    GUID g;
    const BYTE* p = static_cast<const BYTE*>(block) + offset;
    g.Data1 = ReadU32(p, 0);
    g.Data2 = ReadU16(p, 4);
    g.Data3 = ReadU16(p, 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}
inline void WriteGuid(void* block, size_t offset, const GUID& g) noexcept
{
    BYTE* p = static_cast<BYTE*>(block) + offset;
    WriteU32(p, 0, g.Data1);
    WriteU16(p, 4, g.Data2);
    WriteU16(p, 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

// Size negotiation of a concrete GetBlock: true when the caller's buffer holds the whole
// block of fullSize bytes. Otherwise false, with *pnSize set to the size needed (left alone
// when pnSize is null).
[[nodiscard]] inline bool BlockBufferFits(const void* pBlock, ULONG* pnSize, ULONG fullSize) noexcept
{
    if (!pnSize)
        return false;
    if (!pBlock || *pnSize < fullSize)
    {
        *pnSize = fullSize;
        return false;
    }
    return true;
}

// The first twelve bytes, common to both block kinds.
struct BlockHeader
{
    ULONG version = 0;
    USHORT subtype = 0;
    USHORT type = 0;
    ULONG options = 0;

    [[nodiscard]] ULONG TypeWord() const noexcept { return MakeTypeWord(type, subtype); }

  protected:
    void ReadCommon(const void* block) noexcept
    {
        version = ReadU32(block, kOffVersion);
        subtype = ReadU16(block, kOffSubtype);
        type = ReadU16(block, kOffType);
        options = ReadU32(block, kOffOptions);
    }
    void WriteCommon(void* block) const noexcept
    {
        WriteU32(block, kOffVersion, version);
        WriteU16(block, kOffSubtype, subtype);
        WriteU16(block, kOffType, type);
        WriteU32(block, kOffOptions, options);
    }
};

// Decoded MonitorBlock header (12 bytes on the wire).
struct MonitorBlockHeader : BlockHeader
{
    // The caller guarantees kMonitorHeaderSize readable bytes.
    [[nodiscard]] static MonitorBlockHeader Read(const void* block) noexcept
    {
        MonitorBlockHeader h;
        h.ReadCommon(block);
        return h;
    }
    void Write(void* block) const noexcept { WriteCommon(block); }
};

// Decoded ActionBlock header (28 bytes on the wire): the common part and the component GUID.
struct ActionBlockHeader : BlockHeader
{
    GUID component = {};

    // The caller guarantees kActionHeaderSize readable bytes.
    [[nodiscard]] static ActionBlockHeader Read(const void* block) noexcept
    {
        ActionBlockHeader h;
        h.ReadCommon(block);
        h.component = ReadGuid(block, kOffComponent);
        return h;
    }
    void Write(void* block) const noexcept
    {
        WriteCommon(block);
        WriteGuid(block, kOffComponent, component);
    }
};
} // namespace Kelvo
