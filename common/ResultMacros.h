// Early-return helpers for HRESULT and Win32 results. They log nothing.
#pragma once

#include <windows.h>

namespace Kelvo
{
// Call it straight after the failing function, before another call can change the last error.
// Error 5 becomes 0x80070005. A last error of 0 gives E_FAIL, since converting 0 would yield S_OK
// and hide the failure.
inline HRESULT HResultFromLastError() noexcept
{
    const DWORD e = ::GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}
} // namespace Kelvo

// The expression is evaluated once and its result kept. Success codes other than S_OK, such as
// S_FALSE, also pass and are dropped. The do/while(0) makes the macro one statement, so it works
// in an if/else without braces.
#define RETURN_IF_FAILED(expr)                                                                                 \
    do                                                                                                         \
    {                                                                                                          \
        const HRESULT kelvo_hr_ = (expr);                                                                      \
        if (FAILED(kelvo_hr_))                                                                                 \
            return kelvo_hr_;                                                                                  \
    } while (0)

// hr is evaluated only when cond holds, and is returned as it is, even if it is a success code.
#define RETURN_HR_IF(hr, cond)                                                                                 \
    do                                                                                                         \
    {                                                                                                          \
        if (cond)                                                                                              \
            return (hr);                                                                                       \
    } while (0)

#define RETURN_HR_IF_NULL(hr, ptr) RETURN_HR_IF(hr, (ptr) == nullptr)

// For functions that return zero on failure and set the last error. The full name lets the macro
// work outside the Kelvo namespace.
#define RETURN_IF_WIN32_BOOL_FALSE(expr)                                                                       \
    do                                                                                                         \
    {                                                                                                          \
        if (!(expr))                                                                                           \
            return ::Kelvo::HResultFromLastError();                                                            \
    } while (0)

// For functions that return the error code itself, as the registry calls do; the last error isn't
// read. A result of 2 returns 0x80070002.
#define RETURN_IF_WIN32_ERROR(expr)                                                                            \
    do                                                                                                         \
    {                                                                                                          \
        const LONG kelvo_err_ = (expr);                                                                        \
        if (kelvo_err_ != ERROR_SUCCESS)                                                                       \
            return HRESULT_FROM_WIN32(kelvo_err_);                                                             \
    } while (0)
