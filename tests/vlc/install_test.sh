#!/usr/bin/env bash
# scripts/install-vlc as a user runs it, into a folder of the test's own: VLC finds the
# visualisation there (the script asks it), it loads the orvel.so installed beside it by default
# and draws, and it is removed again. VLC does not run as root: under root VLC runs as nobody.
# --system under $DESTDIR puts both files under it, VLC's own folder untouched.
set -euo pipefail
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
chmod 0755 "$dest"
bash "$1/scripts/install-vlc" --dest "$dest/plugins" | tee "$dest/said"
grep -q "VLC finds the visualisation orvel" "$dest/said"
[ -f "$dest/plugins/liborvel_plugin.so" ] && [ -f "$dest/plugins/orvel.so" ]

mkdir -m 0777 "$dest/run"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=4" -ac 2 "$dest/run/tone.wav"
as=()
[ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
"${as[@]}" env -i HOME="$dest/run" PATH=/usr/bin:/bin VLC_PLUGIN_PATH="$dest/plugins" \
    cvlc -I dummy --aout=afile --audiofile-file="$dest/run/out.wav" --vout=yuv --yuv-chroma=RV32 \
    --yuv-file="$dest/run/pictures.rv32" --rate=4 --no-audio-time-stretch --audio-visual=orvel \
    --orvel-width=64 --orvel-height=36 --play-and-exit "$dest/run/tone.wav" 2>"$dest/run/log" ||
    { cat "$dest/run/log" >&2; exit 1; }
# A line "RV32 W64 H36 ...", then "FRAME\n" and 64 x 36 words for each picture.
header=$(head -n 1 "$dest/run/pictures.rv32" | wc -c)
pictures=$((($(stat -c %s "$dest/run/pictures.rv32") - header) / (6 + 64 * 36 * 4)))
[ "$pictures" -ge 10 ] || { echo "only $pictures pictures" >&2; cat "$dest/run/log" >&2; exit 1; }

bash "$1/scripts/install-vlc" --dest "$dest/plugins" --uninstall
[ ! -e "$dest/plugins/liborvel_plugin.so" ] && [ ! -e "$dest/plugins/orvel.so" ]

plugins=$(pkg-config --variable=pluginsdir vlc-plugin 2>/dev/null || true)
[ -n "$plugins" ] || plugins=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/vlc/plugins
real_before=$(ls -la --time-style=full-iso "$plugins/plugins.dat" "$plugins/visualization" 2>/dev/null || true)
DESTDIR=$dest/root bash "$1/scripts/install-vlc" --system >/dev/null
[ -f "$dest/root$plugins/visualization/liborvel_plugin.so" ] &&
    [ -f "$dest/root$plugins/visualization/orvel.so" ] ||
    { echo "--system under \$DESTDIR installed nothing under it" >&2; exit 1; }
real_after=$(ls -la --time-style=full-iso "$plugins/plugins.dat" "$plugins/visualization" 2>/dev/null || true)
[ "$real_before" = "$real_after" ] || { echo "--system under \$DESTDIR changed $plugins" >&2; exit 1; }
DESTDIR=$dest/root bash "$1/scripts/install-vlc" --system --uninstall >/dev/null
[ ! -e "$dest/root$plugins/visualization/liborvel_plugin.so" ]
echo "install-vlc: ok"
