#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's prefix (created by scripts/test).
: "${PRAVEX_BUILD_DIR:?PRAVEX_BUILD_DIR must name the build folder}"
export WINEPREFIX="${WINEPREFIX:-$PRAVEX_BUILD_DIR/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
