#!/usr/bin/env bash
# scripts/install-obs as a user runs it, into folders of the test's own: a plug-in folder given
# with --dest (orvel-obs/bin/64bit with the plug-in and orvel.so, orvel-obs/data with the texts),
# removed again with --uninstall; and --system under $DESTDIR, where orvel.so lies in the folder
# orvel-obs beside the plug-in since OBS loads every .so of the system's plug-in folder.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-obs: $1" >&2; find "$work" >&2; exit 1; }

bash "$root/scripts/install-obs" --dest "$work/plugins" >/dev/null
for file in bin/64bit/orvel-obs.so bin/64bit/orvel.so data/locale/en-US.ini data/orvel.effect; do
    [ -f "$work/plugins/orvel-obs/$file" ] || fail "--dest did not install $file"
done
bash "$root/scripts/install-obs" --dest "$work/plugins" --uninstall >/dev/null
[ -z "$(ls -A "$work/plugins")" ] || fail "--uninstall left something behind"

DESTDIR=$work/root bash "$root/scripts/install-obs" --system >/dev/null
plugin=$(find "$work/root" -name orvel-obs.so)
[ -n "$plugin" ] || fail "--system installed no orvel-obs.so"
case "$plugin" in */obs-plugins/orvel-obs.so) ;; *) fail "--system put the plug-in at $plugin" ;; esac
[ -f "$(dirname "$plugin")/orvel-obs/orvel.so" ] || fail "--system did not put orvel.so in orvel-obs/"
[ -z "$(find "$(dirname "$plugin")" -maxdepth 1 -name '*.so' ! -name orvel-obs.so)" ] ||
    fail "--system put another .so where OBS takes every one for a plug-in"
[ -f "$work/root/usr/share/obs/obs-plugins/orvel-obs/locale/en-US.ini" ] &&
    [ -f "$work/root/usr/share/obs/obs-plugins/orvel-obs/orvel.effect" ] ||
    fail "--system did not install the texts and the effect"
DESTDIR=$work/root bash "$root/scripts/install-obs" --system --uninstall >/dev/null
[ -z "$(find "$work/root" -type f)" ] || fail "--system --uninstall left files behind"
echo "install-obs: ok"
