#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PRESET:-dev}
scripts/install-deps.sh
scripts/build.sh "$preset"
ctest --preset "$preset"
