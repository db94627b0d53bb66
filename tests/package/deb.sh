#!/usr/bin/env bash
# Makes the Debian package from this build tree and checks what it holds: its
# control fields, its files, the menu entry, the polkit action and the manual
# pages; then runs the command from the extracted package.
# Usage: deb.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate xmllint man; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: not installed: ${missing[*]}"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
debs=("$work"/out/vantor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single vantor_*.deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vantor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Vantor Recovery developers" ] || fail "Maintainer is '$(field Maintainer)'"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: '$depends'"
done
grep -q '\bpkexec\b' <<<"$(field Recommends)" || fail "Recommends lacks pkexec: '$(field Recommends)'"

# Exactly the programs, and none of the build's test helpers.
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')
for path in usr/bin/vantor usr/bin/vantor-gui \
  usr/share/applications/vantor-recovery.desktop \
  usr/share/icons/hicolor/scalable/apps/vantor-recovery.svg \
  usr/share/polkit-1/actions/org.vantor.recovery.policy \
  usr/share/man/man1/vantor.1.gz usr/share/man/man1/vantor-gui.1.gz \
  usr/share/doc/vantor/manual.md; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
programs=$(grep '^usr/bin/.' <<<"$contents" | sort | tr '\n' ' ')
[ "$programs" = "usr/bin/vantor usr/bin/vantor-gui " ] || fail "usr/bin holds: $programs"
if grep -E 'test|fuzz|faultfs|bench|\.a$|\.h$' <<<"$contents"; then fail "the package holds build leftovers (above)"; fi

root=$work/root
dpkg-deb -x "$deb" "$root"

out=$("$root/usr/bin/vantor" --version)
[ "$out" = "vantor $version" ] || fail "vantor --version says '$out'"
if ldd "$root/usr/bin/vantor-gui" | grep 'not found'; then fail "vantor-gui misses libraries (above)"; fi
cmp -s "$root/usr/share/doc/vantor/manual.md" "$source/docs/manual.md" || fail "the installed manual differs from docs/manual.md"

# The menu entry runs the wizard through pkexec; the polkit action names the
# same program and lets it open a window.
desktop=$root/usr/share/applications/vantor-recovery.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -vi '^.*hint:' <<<"$out" | grep . && fail "desktop-file-validate warns (above)"
grep -qx 'Name=Vantor Recovery' "$desktop" || fail "the desktop entry's Name"
grep -qx 'Icon=vantor-recovery' "$desktop" || fail "the desktop entry's Icon"
grep -qx 'Categories=System;Utility;' "$desktop" || fail "the desktop entry's Categories"
grep -qx 'Exec=pkexec /usr/bin/vantor-gui' "$desktop" || fail "the desktop entry's Exec: $(grep ^Exec "$desktop")"

policy=$root/usr/share/polkit-1/actions/org.vantor.recovery.policy
xmllint --noout --nonet "$policy" || fail "the polkit action is not well-formed XML"
xpath() { xmllint --nonet --xpath "$1" "$policy" 2>/dev/null || true; }
action='/policyconfig/action[@id="org.vantor.recovery.gui"]'
[ "$(xpath "string($action/annotate[@key='org.freedesktop.policykit.exec.path'])")" = /usr/bin/vantor-gui ] ||
  fail "the polkit action's exec.path is not /usr/bin/vantor-gui"
[ "$(xpath "string($action/annotate[@key='org.freedesktop.policykit.exec.allow_gui'])")" = true ] ||
  fail "the polkit action does not allow a window"
for who in allow_any allow_inactive allow_active; do
  [ "$(xpath "string($action/defaults/$who)")" = auth_admin ] || fail "the polkit action's $who is not auth_admin"
done
xmllint --noout --nonet "$root/usr/share/icons/hicolor/scalable/apps/vantor-recovery.svg" || fail "the icon is not well-formed XML"

for page in vantor vantor-gui; do
  gz=$root/usr/share/man/man1/$page.1.gz
  gzip -t "$gz" || fail "$page.1.gz is not gzip"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$gz" 2>"$work/warnings") || fail "man -l $page.1.gz failed"
  [ ! -s "$work/warnings" ] || fail "man warns on $page.1.gz: $(cat "$work/warnings")"
  grep -q "^NAME" <<<"$text" && grep -q "^       $page - " <<<"$text" || fail "$page.1.gz does not render its NAME"
done

[ "$failed" -eq 0 ] && echo "package: $(basename "$deb") holds what it should"
exit "$failed"
