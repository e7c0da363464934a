#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's prefix (created by scripts/wine-prefix).
: "${PRAVEX_BUILD_DIR:?PRAVEX_BUILD_DIR must name the build folder}"
BUILD_DIR=$PRAVEX_BUILD_DIR
. "$(dirname "$0")/../scripts/wine-env"
exec wine "$@"
