#!/usr/bin/env bash
# Runs a Windows program under Wine (the CMake emulator of the Windows build).
# Standard output and error are the program's; the exit code is the program's.
exec wine "$@"
