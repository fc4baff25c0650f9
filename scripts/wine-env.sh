# Sourced by the scripts: a Wine prefix of the build tree's own (never ~/.wine), a persistent
# wineserver, and an Xvfb display for windows and the notification area.
# Needs BUILD_DIR set. Exports WINEPREFIX, WINEDEBUG, DISPLAY. kelvo_wine_stop ends all of it.
export WINEPREFIX="${WINEPREFIX:-$BUILD_DIR/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
_kelvo_xvfb_pid=""

kelvo_wine_start() {
  if [ -z "${DISPLAY:-}" ] || [ "${KELVO_OWN_DISPLAY:-1}" = 1 ]; then
    local n
    for n in $(seq 91 140); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      _kelvo_xvfb_pid=$!
      export DISPLAY=":$n"
      break
    done
    local i
    for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p 2>/dev/null || true   # already running for this prefix: reuse it
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

kelvo_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$_kelvo_xvfb_pid" ]; then kill "$_kelvo_xvfb_pid" 2>/dev/null || true; wait "$_kelvo_xvfb_pid" 2>/dev/null || true; fi
}
