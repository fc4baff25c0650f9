#!/usr/bin/env bash
# Sets up the machine, builds, prepares the Wine prefix and runs the system's main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" win
BUILD_DIR="${KELVO_BUILD_ROOT:-$root/build}/win"
. "$root/scripts/wine-env.sh"
trap kelvo_wine_stop EXIT
kelvo_wine_start
bash "$root/scripts/demo.sh" "$BUILD_DIR" # not exec: the trap ends wineserver and Xvfb afterwards
# The tray: an icon with its menu and a balloon, with screenshots of them.
bash "$root/scripts/tray-demo.sh" "$BUILD_DIR"
