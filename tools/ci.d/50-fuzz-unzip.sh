#!/usr/bin/env bash
# A bounded fuzz run of the zip reader (about 90 seconds plus the build).
set -euo pipefail
exec "$(dirname "$0")/../fuzz-unzip.sh" 90
