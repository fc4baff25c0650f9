// CDisplayAction: a balloon on a tray icon for each event of its task.
#include "tray/DisplayAction.h"

#include <vector>

#include "engine/Blocks.h"
#include "tray/SysTrayMonitor.h"
#include "tray/TrayManager.h"

namespace Kelvo
{
namespace
{
// What RegLoadMUIStringW may give.
constexpr DWORD kMuiChars = 275;
// A language value is read whole up to this many characters.
constexpr DWORD kValueChars = 1024;

// Takes REG_SZ and REG_EXPAND_SZ alike, leaving %variables% unexpanded. On failure text keeps what
// it held, so the caller can go on to another value name.
bool ReadStringValue(HKEY key, const wchar_t* name, std::wstring& text)
{
    std::vector<wchar_t> buffer(kValueChars + 1, L'\0');
    // The size is in bytes and leaves out the buffer's last character, which stays zero: 1024
    // characters are 2048 bytes. A longer value makes the call fail instead of being cut.
    DWORD size = kValueChars * sizeof(wchar_t);
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                       buffer.data(), &size) != ERROR_SUCCESS)
        return false;
    text.assign(buffer.data());
    return true;
}
} // namespace

// Fills a local first and moves it over at the end, so a throw halfway leaves these parameters
// unchanged and comes back as false.
bool DisplayParams::Read(const void* block) noexcept
{
    try
    {
        DisplayParams read;
        read.iconId = ReadU32(block, kOffDisplayIconId);
        read.timeoutMs = ReadU32(block, kOffDisplayTimeout);
        read.infoFlags = ReadU32(block, kOffDisplayInfoFlags);
        read.text = ReadBlockString(block, kOffDisplayText, kDisplayTextUnits);
        read.title = ReadBlockString(block, kOffDisplayTitle, kDisplayTextUnits);
        read.spareWord = ReadU32(block, kOffDisplaySpareWord);
        read.spareText = ReadBlockString(block, kOffDisplaySpareText, kDisplayTextUnits);
        *this = std::move(read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void DisplayParams::Write(void* block) const noexcept
{
    WriteU32(block, kOffDisplayIconId, iconId);
    WriteU32(block, kOffDisplayTimeout, timeoutMs);
    WriteU32(block, kOffDisplayInfoFlags, infoFlags);
    WriteBlockString(block, kOffDisplayText, kDisplayTextUnits, text);
    WriteBlockString(block, kOffDisplayTitle, kDisplayTextUnits, title);
    WriteU32(block, kOffDisplaySpareWord, spareWord);
    WriteBlockString(block, kOffDisplaySpareText, kDisplayTextUnits, spareText);
}

CDisplayAction::CDisplayAction(CTask* task, TrayManager& tray) noexcept : CInvokeAct(task), m_tray(tray) {}

CDisplayAction::~CDisplayAction() = default;

bool CDisplayAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kDisplayBlockSize))
        return false;
    GUID classId = GUID_NULL;
    if (!GetClassGuid(&classId))
        return false;
    // The base class gets its own copy of the size, so what it stores there does not reach the
    // caller; *pnSize is set only once the whole block is written.
    ULONG headerSize = *pnSize;
    if (!CAction::GetBlock(pBlock, &headerSize))
        return false;
    WriteGuid(pBlock, kOffDisplayClassId, classId);
    {
        std::lock_guard<std::mutex> guard(ParamLock());
        m_params.Write(pBlock);
    }
    *pnSize = kDisplayBlockSize;
    return true;
}

// Everything that can refuse the block runs before m_params is touched. The fields are parsed into
// a local ahead of the base class call, so an unreadable block changes neither part.
bool CDisplayAction::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kDisplayBlockSize || ReadU32(pBlock, kOffTypeWord) != kDisplayTypeWord)
        return false;
    DisplayParams params;
    if (!params.Read(pBlock))
        return false;
    if (!CAction::SetBlock(pBlock, nSize))
        return false;
    (void)SetClassGuid(ReadGuid(pBlock, kOffDisplayClassId));
    std::lock_guard<std::mutex> guard(ParamLock());
    m_params = std::move(params);
    return true;
}

bool CDisplayAction::OnData(ULONG) noexcept
{
    DisplayParams params;
    try
    {
        {
            // The lock covers only the copy: registry reads and the balloon call below run without
            // it, on one consistent set of parameters.
            std::lock_guard<std::mutex> guard(ParamLock());
            params = m_params;
        }
        // With this option text and title hold registry references. One that cannot be resolved
        // becomes an empty string, not the raw reference.
        if (Options() & kDisplayOptionRegistry)
        {
            std::wstring text;
            std::wstring title;
            (void)ResolveRegistryText(params.text, text);
            (void)ResolveRegistryText(params.title, title);
            params.text = std::move(text);
            params.title = std::move(title);
        }
    }
    catch (...)
    {
        return false;
    }
    return m_tray.ShowBalloon(params.iconId, params.timeoutMs, params.infoFlags, Task(), params.text, params.title);
}

std::wstring CDisplayAction::LocaleAbbreviation()
{
    wchar_t buffer[16] = {};
    // The count includes the terminating null: "DEU" gives 4, an empty string 1 and a failure 0,
    // so the last two fall back to ENU.
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, buffer, 16) <= 1)
        return L"ENU";
    return buffer;
}

bool CDisplayAction::ResolveRegistryText(const std::wstring& reference, std::wstring& text,
                                         const std::wstring& localeAbbreviation) noexcept
{
    try
    {
        text.clear();
        // For "HKCU\Software\App" the slash is at 4: the root is "HKCU" and the subkey, from
        // offset 5, "Software\App". The reference names a key, not a value.
        const size_t slash = reference.find(L'\\');
        if (slash == std::wstring::npos)
            return false;
        const std::wstring root = reference.substr(0, slash);
        HKEY rootKey = nullptr;
        // The comparison is case-sensitive, and any other root is refused with text left empty.
        if (root == L"HKCU" || root == L"HKEY_CURRENT_USER")
            rootKey = HKEY_CURRENT_USER;
        else if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE")
            rootKey = HKEY_LOCAL_MACHINE;
        else
            return false;
        unique_hkey key;
        if (::RegOpenKeyExW(rootKey, reference.c_str() + slash + 1, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            return false;

        wchar_t mui[kMuiChars + 1] = {};
        DWORD needed = 0;
        if (::RegLoadMUIStringW(key.get(), L"MUI", mui, kMuiChars * sizeof(wchar_t), &needed, 0, nullptr) ==
                ERROR_SUCCESS &&
            mui[0] != L'\0')
        {
            mui[kMuiChars] = L'\0';
            text = mui;
            return true;
        }
        const std::wstring locale = localeAbbreviation.empty() ? LocaleAbbreviation() : localeAbbreviation;
        // ENU is tried only when the language value cannot be read; one that exists but is empty
        // counts as found.
        if (!ReadStringValue(key.get(), locale.c_str(), text))
            (void)ReadStringValue(key.get(), L"ENU", text);
        // True means the key was opened; text is still empty when none of the values could be
        // read.
        return true;
    }
    catch (...)
    {
        text.clear();
        return false;
    }
}
} // namespace Kelvo
