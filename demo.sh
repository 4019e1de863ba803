#!/usr/bin/env bash
# Builds the updater and starts it in a sandbox installation.
set -euo pipefail
cd "$(dirname "$0")"
echo "The demo is not ready yet." >&2
exit 1
