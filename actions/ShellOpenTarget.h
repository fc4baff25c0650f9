// Shell launches shared by the exec action and the tray menu.
//
// ShellLaunch hands one verb, file, parameter string and directory to the shell and returns
// once the shell has started whatever it starts, so that a program launched with variables
// set in this process's environment has inherited them before the caller removes them. It
// never shows an error dialog: the callers run on worker threads without a window and do not
// examine the outcome.
//
// ShellOpenTarget opens a program with parameters, or, with no program, a URL or document:
// it asks the file associations for the program of the target's URL scheme, then for the
// program of its file extension, and starts that program with the target as its parameters;
// with no association the target is handed to the shell as it is.
#pragma once

#include <windows.h>

namespace Kelvo
{
// Null and empty strings are the same. An empty verb leaves the choice to the shell. True
// when the shell reported success (callers that do not care may ignore it).
bool ShellLaunch(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                 const wchar_t* directory) noexcept;

// file not empty: open file with target as its parameters in directory. Else target, when
// not empty, names a URL or document: open the program associated with its scheme or its
// extension with target as parameters, or open target itself when there is none.
void ShellOpenTarget(const wchar_t* file, const wchar_t* target, const wchar_t* directory) noexcept;
} // namespace Kelvo
