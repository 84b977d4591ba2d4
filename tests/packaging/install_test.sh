#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs from
# another working folder, through the links in bin/.
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
p="$work/prefix"
for f in bin/Ordvane bin/Tamblet bin/ordvane-splice lib/ordvane/Ordvane lib/ordvane/ERRORS.ini \
         lib/tamblet/Tamblet lib/tamblet/Errors.ini share/applications/ordvane.desktop \
         share/applications/tamblet.desktop share/icons/hicolor/scalable/apps/ordvane.svg \
         share/icons/hicolor/scalable/apps/tamblet.svg share/ordvane/slurm/ordvane-splice.sbatch \
         share/ordvane/slurm/ordvane-splice-merge.sbatch share/ordvane/slurm/submit.sh; do
  [ -e "$p/$f" ] || fail "missing $f"
done
[ -L "$p/bin/Ordvane" ] || fail "bin/Ordvane is not a link"

mkdir "$work/elsewhere" && cd "$work/elsewhere"
"$p/bin/Ordvane" --version | grep -q "Ordvane" || fail "Ordvane --version"
"$p/bin/Tamblet" --version | grep -q "Tamblet" || fail "Tamblet --version"
"$p/bin/ordvane-splice" --help | grep -q -- "--into" || fail "ordvane-splice --help"
if "$p/bin/Ordvane" --no-such-option >/dev/null 2>&1; then fail "unknown option accepted"; fi

# Each program finds its error texts beside the real executable, not in the
# working folder, when started through its link.
expected="$(sed -n 's/^2=//p' "$src/editor/shell/ERRORS.ini")"
[ "$("$p/bin/Ordvane" --error-text 2)" = "$expected" ] || fail "Ordvane error text"
expected="$(sed -n 's/^2=//p' "$src/recorder/Errors.ini")"
[ "$("$p/bin/Tamblet" --error-text 2)" = "$expected" ] || fail "Tamblet error text"

desktop-file-validate "$p/share/applications/ordvane.desktop" "$p/share/applications/tamblet.desktop" \
  || fail "desktop entries"
# The recorder without a window: its program, its unit naming the installed
# program, and the sample configuration.
for f in bin/tamblet-record lib/systemd/system/tamblet-record.service lib/systemd/system/tamblet-record@.service \
         share/tamblet-record/tamblet-record.conf; do
  [ -e "$p/$f" ] || fail "missing $f"
done
"$p/bin/tamblet-record" --version | grep -q "tamblet-record" || fail "tamblet-record --version"
grep -qx "ExecStart=$p/bin/tamblet-record --config /etc/tamblet-record.conf" \
  "$p/lib/systemd/system/tamblet-record.service" || fail "the unit does not start the installed program"
grep -qx "ExecStart=$p/bin/tamblet-record --config /etc/tamblet-record/%i.conf" \
  "$p/lib/systemd/system/tamblet-record@.service" || fail "the template unit does not start the installed program"
# Both units as systemd reads them (the template through an instance).
systemd-analyze verify "$p/lib/systemd/system/tamblet-record.service" || fail "the unit does not verify"
mkdir "$work/units"
cp "$p/lib/systemd/system/tamblet-record@.service" "$work/units/tamblet-record@yard.service"
systemd-analyze verify "$work/units/tamblet-record@yard.service" || fail "the template unit does not verify"
# A manual page for each program, from its own --help.
for program in Ordvane Tamblet ordvane-splice tamblet-record; do
  page="$p/share/man/man1/$program.1.gz"
  [ -e "$page" ] || fail "missing the manual page of $program"
  zcat "$page" | grep -qF -- '\-\-help' || fail "the manual page of $program lists no options"
done
# The unit runs as the group that may read the configuration, and the
# sample configuration invites no password into itself.
grep -qx "Group=tamblet-record" "$p/lib/systemd/system/tamblet-record.service" || fail "the unit's group"
if grep -Eq '^[^;]*://[^/@ ]*:[^/@ ]*@' "$p/share/tamblet-record/tamblet-record.conf"; then
  fail "the sample configuration holds a password"
fi
if grep -Eq '://[a-z]+:[a-z]+@' "$p/share/tamblet-record/tamblet-record.conf"; then
  fail "the sample configuration invites a password in the URL"
fi
echo "installed layout OK"
