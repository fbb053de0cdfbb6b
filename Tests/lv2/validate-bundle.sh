#!/bin/sh
# Validates the bundle's Turtle files against the LV2 definitions Debian installs (lv2-dev's
# lv2_validate, which runs sord_validate from the sordi package). Usage: validate-bundle.sh BUNDLE_DIR
set -u

bundle="$1"
if ! command -v lv2_validate >/dev/null || ! command -v sord_validate >/dev/null; then
    echo "lv2_validate or sord_validate is missing (Debian packages lv2-dev and sordi)"
    exit 77
fi

report=$(lv2_validate "$bundle"/*.ttl 2>&1)
status=$?
printf '%s\n' "$report"
[ "$status" -eq 0 ] && printf '%s\n' "$report" | grep -q '^Found 0 errors'
