#!/usr/bin/env bash
# Builds the Debian package and checks what it declares and holds. On CI
# (CI set, as root) it also installs the package with apt, so its declared
# dependencies really resolve, and starts the installed programs.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/ordvane_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for d in libqt6widgets6 libavformat libavcodec libopencv-core fonts-liberation2 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d"
done
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/lib/ordvane/Ordvane ./usr/lib/ordvane/ERRORS.ini ./usr/lib/tamblet/Tamblet ./usr/lib/tamblet/Errors.ini \
         ./usr/bin/ordvane-splice ./usr/share/applications/ordvane.desktop \
         ./usr/bin/tamblet-record ./usr/lib/systemd/system/tamblet-record.service \
         ./usr/share/tamblet-record/tamblet-record.conf; do
  grep -qF "$f" <<<"$contents" || fail "package lacks $f"
done

if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt install"; }
  /usr/bin/Ordvane --version && /usr/bin/Tamblet --version && /usr/bin/ordvane-splice --version || fail "installed programs"
  /usr/bin/tamblet-record --version && [ -f /etc/tamblet-record.conf ] || fail "tamblet-record and its configuration"
  # The configuration may hold a camera's address: root and the service's
  # group read it, nobody else; the service's user can.
  [ "$(stat -c %U:%G:%a /etc/tamblet-record.conf)" = root:tamblet-record:640 ] \
    || fail "/etc/tamblet-record.conf is $(stat -c %U:%G:%a /etc/tamblet-record.conf)"
  su -s /bin/sh -c 'test -r /etc/tamblet-record.conf' tamblet-record || fail "the service's user cannot read its configuration"
fi
dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "package lacks its postinst"
grep -q "install -m 0640 -o root -g tamblet-record" "$work/control/postinst" || fail "postinst does not install the configuration 0640"
echo "debian package OK"
