#!/usr/bin/env bash
# The Windows build of the Qt-free parts and its suites under Wine.
# Bounded: a hung Wine process must not hold up CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
timeout --kill-after=30 1800 tools/wine/run-wine-tests.sh "${VELMOR_WINE_BUILD_DIR:-build/wine}"
