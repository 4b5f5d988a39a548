#!/usr/bin/env bash
# The real obs program records the flower: with a private HOME, scripts/install-obs puts the
# plug-in into the user's plug-in folder there, and a configuration written fresh for the run (a
# profile that records to a file, a scene collection with a media source playing a tone and an
# Orvel source drawing its sound) is started with --startrecording and stopped by SIGINT once the
# recording holds a few seconds of video (see obs_run.sh). The recording must have video that is
# not black, and OBS's log must show the plug-in loaded and the source drawing without a
# complaint.
#   obs_smoke_test.sh SOURCE-TREE WORK-FOLDER
set -euo pipefail
root=$1
work=$2
source "$(dirname "${BASH_SOURCE[0]}")/obs_run.sh"
rm -rf -- "$work"
mkdir -p -- "$work"
fail() {
    echo "$1; obs's log is $work/obs.log" >&2
    exit 1
}

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=220:duration=30:sample_rate=48000" \
    -ac 2 "$work/tone.wav"
obs_configure "$work" 640 360 30 "
    {\"id\": \"ffmpeg_source\", \"name\": \"Music\", \"settings\": {
      \"is_local_file\": true, \"local_file\": \"$work/tone.wav\", \"looping\": true}},
    {\"id\": \"orvel_source\", \"name\": \"Orvel\", \"settings\": {
      \"sound_source\": \"Music\", \"width\": 640, \"height\": 360}}" \
    "[$(obs_item Music), $(obs_item Orvel)]"

bash "$root/scripts/install-obs" >"$work/install.log"
plugins=$XDG_CONFIG_HOME/obs-studio/plugins/orvel-obs
[ -f "$plugins/bin/64bit/orvel-obs.so" ] && [ -f "$plugins/bin/64bit/orvel.so" ] &&
    [ -f "$plugins/data/locale/en-US.ini" ] && [ -f "$plugins/data/orvel.effect" ] ||
    fail "install-obs did not install into the user's plug-in folder"

# Two and a half seconds of video recorded, or more: the recording is read as it grows, since
# obs may take many seconds to start on a busy machine, and lags behind when it is busier still.
recorded_enough() {
    local recording packets
    recording=$(find "$work/recordings" -name '*.mkv' | head -n1)
    [ -n "$recording" ] || return 1
    packets=$(ffprobe -v quiet -count_packets -select_streams v -show_entries \
        stream=nb_read_packets -of csv=p=0 "$recording" 2>/dev/null) || true
    [ "${packets:-0}" -ge 75 ] 2>/dev/null
}
obs_run "$work" recorded_enough --startrecording

grep -q "\[orvel\] version" "$work/obs.log" || fail "obs did not load the plug-in"
grep -q "\[orvel\] 'Orvel' draws with" "$work/obs.log" || fail "the Orvel source did not start"
! grep -q "\[orvel\] 'Orvel':" "$work/obs.log" || fail "the Orvel source reported a problem"
recording=$(find "$work/recordings" -name '*.mkv' | head -n1)
[ -n "$recording" ] || fail "obs wrote no recording"
streams=$(ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 "$recording")
grep -q "^video,640,360" <<<"$streams" || fail "the recording has no 640x360 video ($streams)"
# The brightest luma of any frame: black video stays at 16.
brightest=$(ffmpeg -nostdin -v error -i "$recording" \
    -vf "signalstats,metadata=print:key=lavfi.signalstats.YMAX:file=-" -f null - |
    sed -n 's/.*lavfi.signalstats.YMAX=\([0-9]*\).*/\1/p' | sort -n | tail -n1)
[ "${brightest:-0}" -gt 60 ] || fail "the recording is black (brightest luma ${brightest:-none})"
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
    -of csv=p=0 "$recording")
[ "${frames:-0}" -ge 60 ] || fail "the recording has only ${frames:-no} frames"
echo "obs recorded $frames frames of the flower (brightest luma $brightest) to $recording"
