#!/usr/bin/env bash
# Builds the two Debian packages and checks what each declares and holds:
# ordvane (the window programs) and ordvane-headless (tamblet-record and
# ordvane-splice, for a box without a screen, which must bring no GUI
# libraries). On CI (CI set, as root) it also installs both with apt, so
# their declared dependencies really resolve, starts the installed programs,
# and purges the headless package.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
desktop="$(ls "$work"/ordvane_*.deb)"
headless="$(ls "$work"/ordvane-headless_*.deb)"

# What each package depends on, and what it holds.
holds() {
  local deb="$1"; shift
  local contents
  contents="$(dpkg-deb -c "$deb")"
  for f in "$@"; do grep -qF "$f" <<<"$contents" || fail "$(basename "$deb") lacks $f"; done
}
depends="$(dpkg-deb -f "$desktop" Depends)"
echo "ordvane Depends: $depends"
for d in libqt6widgets6 libavformat libavcodec libopencv-core fonts-liberation2 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "ordvane's Depends lacks $d"
done
holds "$desktop" ./usr/lib/ordvane/Ordvane ./usr/lib/ordvane/ERRORS.ini ./usr/lib/tamblet/Tamblet \
  ./usr/lib/tamblet/Errors.ini ./usr/share/applications/ordvane.desktop ./usr/share/man/man1/Ordvane.1.gz
headless_depends="$(dpkg-deb -f "$headless" Depends)"
echo "ordvane-headless Depends: $headless_depends"
for d in libavformat libavcodec libqt6core6; do
  grep -q "$d" <<<"$headless_depends" || fail "ordvane-headless's Depends lacks $d"
done
holds "$headless" ./usr/bin/ordvane-splice ./usr/bin/tamblet-record ./usr/lib/systemd/system/tamblet-record.service \
  ./usr/lib/systemd/system/tamblet-record@.service ./usr/share/tamblet-record/tamblet-record.conf \
  ./usr/share/man/man1/tamblet-record.1.gz ./usr/share/man/man1/ordvane-splice.1.gz
if dpkg-deb -c "$headless" | grep -qE "Ordvane|Tamblet|\.desktop"; then fail "ordvane-headless holds a window program"; fi
# Nothing the headless package depends on, however far down, is a GUI
# library (apt's own view of the archive).
if command -v apt-cache >/dev/null; then
  # shellcheck disable=SC2046
  closure="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(sed 's/([^)]*)//g; s/,/ /g; s/|/ /g' <<<"$headless_depends") 2>/dev/null |
    grep -E '^[a-z0-9]' | sort -u)"
  for gui in libqt6gui6 libqt6widgets6; do
    if grep -qx "$gui" <<<"$closure"; then fail "ordvane-headless pulls $gui"; fi
  done
fi

if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$desktop" "$headless" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt install"; }
  /usr/bin/Ordvane --version && /usr/bin/Tamblet --version && /usr/bin/ordvane-splice --version || fail "installed programs"
  /usr/bin/tamblet-record --version && [ -f /etc/tamblet-record.conf ] || fail "tamblet-record and its configuration"
  # The configuration may hold a camera's address: root and the service's
  # group read it, nobody else; the service's user can.
  [ "$(stat -c %U:%G:%a /etc/tamblet-record.conf)" = root:tamblet-record:640 ] \
    || fail "/etc/tamblet-record.conf is $(stat -c %U:%G:%a /etc/tamblet-record.conf)"
  su -s /bin/sh -c 'test -r /etc/tamblet-record.conf' tamblet-record || fail "the service's user cannot read its configuration"
  # Purging takes the configuration it made away.
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ordvane-headless ordvane >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt purge"; }
  [ ! -e /etc/tamblet-record.conf ] || fail "purge left /etc/tamblet-record.conf"
fi
dpkg-deb -e "$headless" "$work/control"
[ -x "$work/control/postinst" ] || fail "ordvane-headless lacks its postinst"
[ -x "$work/control/postrm" ] || fail "ordvane-headless lacks its postrm"
grep -q "install -m 0640 -o root -g tamblet-record" "$work/control/postinst" || fail "postinst does not install the configuration 0640"
echo "debian packages OK"
