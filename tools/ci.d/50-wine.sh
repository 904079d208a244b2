#!/usr/bin/env bash
# The Windows build under Wine: the Qt-free parts and their suites, then
# the whole installer (VelmorSetup.exe), its Qt suites and its end-to-end
# runs. Bounded: a hung Wine process must not hold up CI. The second bound
# includes waiting for the Windows Qt that tools/run-tests.sh started
# building in the background on a machine that had none.
set -euo pipefail
cd "$(dirname "$0")/../.."
timeout --kill-after=30 1800 tools/wine/run-wine-tests.sh "${VELMOR_WINE_BUILD_DIR:-build/wine}"
timeout --kill-after=30 3600 tools/wine/run-wine-qt-tests.sh "${VELMOR_WINE_QT_BUILD_DIR:-build/wine-qt}"
