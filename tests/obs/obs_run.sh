# The real obs program in a world of its own, for the smoke test and the benchmark (source this
# file). obs_configure writes a configuration fresh for the run under WORK/home (HOME and
# XDG_CONFIG_HOME point there): a profile "Orvel" with the canvas and frame rate given, that
# records to WORK/recordings, and a scene collection "Orvel" whose one scene holds the sources
# given. obs_run starts obs on a private Xvfb display with Mesa's software OpenGL, in a network
# namespace of its own where one can be made (obs fetches its services list and Twitch's ingests
# at start; nothing it tries can reach anything, or hang), stops it with SIGINT after the
# seconds given, or once a condition given holds (closing the main window, as Ctrl-C does), and
# fails if it has not ended 30 s later. Its log is WORK/obs.log.
#
# OBS 29 closes its window from inside its SIGINT handler, which deadlocks when the signal lands
# while the window is talking to the X server (seen here about once in 40 runs under heavy load):
# the main thread then waits for a lock it holds itself. obs_run tells that hang from any other by
# the main thread's stack (gdb), ends it with SIGKILL and goes on, since the recording, written
# as it goes, is whole up to then; any other hang fails. The preview is off unless asked for, so
# that the window has less to draw.

# obs_configure WORK WIDTH HEIGHT FPS SOURCES-JSON ITEMS-JSON [PREVIEW]
#   SOURCES-JSON: the sources besides the scene, as the collection's JSON lists them;
#   ITEMS-JSON: the scene's items, drawn in order; PREVIEW: true to show the preview (off).
obs_configure() {
    local work=$1 width=$2 height=$3 fps=$4 sources=$5 items=$6 preview=${7:-false}
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
    local config=$XDG_CONFIG_HOME/obs-studio
    mkdir -p -- "$config/basic/profiles/Orvel" "$config/basic/scenes" "$work/recordings"
    # 29.0.2 as OBS counts versions (a first run would open the set-up wizard), and no question
    # before quitting while it records.
    cat >"$config/global.ini" <<EOF
[General]
FirstRun=true
LastVersion=486539266
ConfirmOnExit=false
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false

[BasicWindow]
PreviewEnabled=$preview

[Basic]
Profile=Orvel
ProfileDir=Orvel
SceneCollection=Orvel
SceneCollectionFile=Orvel
EOF
    cat >"$config/basic/profiles/Orvel/basic.ini" <<EOF
[General]
Name=Orvel

[Video]
BaseCX=$width
BaseCY=$height
OutputCX=$width
OutputCY=$height
FPSType=0
FPSCommon=$fps

[Audio]
SampleRate=48000
ChannelSetup=Stereo

[Output]
Mode=Simple

[SimpleOutput]
FilePath=$work/recordings
RecFormat=mkv
RecQuality=Stream
RecEncoder=x264
VBitrate=2500
Preset=ultrafast
EOF
    cat >"$config/basic/scenes/Orvel.json" <<EOF
{
  "name": "Orvel",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {"id": "scene", "name": "Scene", "settings": {"items": $items}},
    $sources
  ]
}
EOF
}

# A scene item for the source NAME at the top left, shown, unscaled.
obs_item() {
    printf '{"name": "%s", "visible": true, "pos": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1}}' "$1"
}

# obs_run WORK SECONDS|CONDITION [OBS-OPTION...]
#   SECONDS: how long obs runs (for a measure over a time); CONDITION: a command run every half
#   second while obs runs, which stops it once the command succeeds. On a busy machine obs may
#   take many seconds to start: a test waits for what it needs, up to 120 s, and fails if obs
#   ends or the time passes first.
obs_run() {
    local work=$1 stop=$2
    shift 2
    local display_fd=$work/display
    rm -f -- "$display_fd"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fd" 2>/dev/null &
    local xvfb=$!
    # Up to a minute for the display: Xvfb starts in a moment, but not always on a busy machine.
    for _ in $(seq 600); do [ -s "$display_fd" ] && break; sleep 0.1; done
    if ! [ -s "$display_fd" ]; then
        echo "Xvfb gave no display within 60 s" >&2
        kill "$xvfb" 2>/dev/null || true
        return 1
    fi
    local isolate=()
    if unshare --net true 2>/dev/null; then isolate=(unshare --net); fi
    DISPLAY=:$(head -n1 "$display_fd") LIBGL_ALWAYS_SOFTWARE=1 "${isolate[@]}" obs \
        --disable-updater --disable-shutdown-check --profile Orvel --collection Orvel \
        --scene Scene "$@" >"$work/obs.log" 2>&1 &
    local obs=$! status=0
    if [[ $stop =~ ^[0-9]+([.][0-9]+)?$ ]]; then
        sleep "$stop"
    else
        local end=$((SECONDS + 120))
        until "$stop"; do
            if ! kill -0 "$obs" 2>/dev/null; then
                echo "obs ended before $stop held; its log is $work/obs.log" >&2
                status=1
                break
            fi
            if [ "$SECONDS" -ge "$end" ]; then
                echo "$stop did not hold within 120 s of obs's start; its log is $work/obs.log" >&2
                status=1
                break
            fi
            sleep 0.5
        done
    fi
    kill -INT "$obs" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$obs" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$obs" 2>/dev/null; then
        local stacks=$work/obs-hang.txt
        gdb -p "$obs" -batch -ex "thread apply all bt" >"$stacks" 2>&1 || true
        kill -KILL "$obs"
        # OBS's own deadlock: its main thread inside the window's close, called from the
        # signal handler.
        if awk '/^Thread 1 /{main = 1; next} /^Thread /{main = 0}
                main && /close_helper/ {closing = 1}
                main && closing && /<signal handler called>/ {found = 1}
                END {exit !found}' "$stacks"; then
            echo "obs: its SIGINT handler deadlocked closing the window (OBS's own fault);" \
                 "ended with SIGKILL" >&2
        else
            echo "obs did not stop within 30 s of SIGINT; its log is $work/obs.log," \
                 "its threads' stacks $stacks" >&2
            status=1
        fi
    fi
    wait "$obs" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    return "$status"
}
