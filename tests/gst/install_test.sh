#!/usr/bin/env bash
# scripts/install-gst as a user runs it, into a folder of the test's own: the element is found
# there, loads the orvel.so installed beside it by default, draws, and is removed again.
set -euo pipefail
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
export GST_REGISTRY=$dest/registry.bin
bash "$1/scripts/install-gst" --dest "$dest/plugins"
info=$(GST_PLUGIN_PATH=$dest/plugins gst-inspect-1.0 orvel)
grep -q "Klass *Visualization" <<<"$info"
grep -q "Default: \"$dest/plugins/orvel.so\"" <<<"$info" || { echo "module default is not beside the plugin" >&2; exit 1; }
GST_PLUGIN_PATH=$dest/plugins gst-launch-1.0 -q audiotestsrc num-buffers=10 ! audioconvert ! orvel ! fakesink
bash "$1/scripts/install-gst" --dest "$dest/plugins" --uninstall
[ ! -e "$dest/plugins/libgstorvel.so" ] && [ ! -e "$dest/plugins/orvel.so" ]
echo "install-gst: ok"
