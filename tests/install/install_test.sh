#!/usr/bin/env bash
# `cmake --install` of the build folder $1 into a scratch root: the program, its desktop file,
# its icons and its AppStream metainfo land where a Debian desktop looks for them, agree with
# each other, and pass the desktop's own validators.
set -uo pipefail
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$root" cmake --install "$build" --prefix /usr > "$root.log" 2>&1 || { cat "$root.log" >&2; fail "install"; }
rm -f "$root.log"
share="$root/usr/share"
id=org.talvenir.Talvenir
desktop="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"

[ -x "$root/usr/bin/talvenir" ] || fail "usr/bin/talvenir is not an installed program"
for file in "$desktop" "$metainfo"; do
  [ -f "$file" ] || fail "${file#"$root"} missing"
done

# Each icon a PNG of its folder's size (width and height are the 4-byte numbers at offset 16).
for size in 16 24 32 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -f "$icon" ]; then
    fail "icon ${size}x${size} missing"
    continue
  fi
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width $height" = "$size $size" ] || fail "icon ${size}x${size} is ${width}x${height}"
done

# What the desktop file says: the program started in its per-user folder, the icon installed.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = "talvenir --user-folder" ] || fail "Exec is '$(entry Exec)'"
[ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)'"
[ "$(entry Categories)" = "AudioVideo;Audio;" ] || fail "Categories are '$(entry Categories)'"
[ -n "$(entry 'Comment\[zh_CN\]')" ] && [ -n "$(entry Comment)" ] || fail "a Chinese and an English comment"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches another desktop file"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

exit $((failures > 0))
