#!/bin/sh
# lv2info (Debian's lilv-utils) finds Gridtruth in the built bundle, under its URI, with its name,
# vendor, class, window and ports. Only the build's LV2 folder and the LV2 definitions Debian
# installs are searched, so an installed copy cannot stand in for it. Usage: lv2info-lists-plugin.sh LV2_DIR
set -u

lv2_dir="$1"
if ! command -v lv2info >/dev/null; then
    echo "lv2info is missing (Debian package lilv-utils)"
    exit 77
fi

info=$(LV2_PATH="$lv2_dir:/usr/lib/lv2" lv2info urn:quorvane:gridtruth) || exit 1
printf '%s\n' "$info"

failed=0
expect() {
    if ! printf '%s\n' "$info" | grep -Eq "$1"; then
        echo "lv2info output lacks: $1" >&2
        failed=1
    fi
}
expect '^[[:space:]]+Name:[[:space:]]+Gridtruth$'
expect '^[[:space:]]+Class:[[:space:]]+Utility Plugin$'
expect '^[[:space:]]+Author:[[:space:]]+Quorvane$'
expect '^[[:space:]]+Bundle:[[:space:]]+file://.*/Gridtruth.lv2/$'
expect '^[[:space:]]+urn:quorvane:gridtruth:UI$'
expect 'Class:[[:space:]]+http://lv2plug.in/ns/extensions/ui#X11UI$'
expect '^[[:space:]]+Extension Data:[[:space:]]+http://lv2plug.in/ns/ext/state#interface$'

symbols=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Symbol:[[:space:]]*//p' | tr '\n' ' ')
if [ "$symbols" != "audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out latency freeWheeling enabled position " ]; then
    echo "lv2info lists the ports as: $symbols" >&2
    failed=1
fi
exit "$failed"
