#!/usr/bin/env bash
# Starts the standalone program under a virtual X display with no audio device, lets it run
# for a few seconds, checks that its window shows at the default size and that it quits cleanly on
# SIGTERM.
set -u
program="$1"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"

display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$home"' EXIT
sleep 1

DISPLAY="$display" "$program" >"$home/out.log" 2>&1 &
pid=$!
sleep 4

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "standalone program exited early with status $?"
    cat "$home/out.log"
    exit 1
fi

# The window shows at the default size: 1120 wide in the RELAXED aspect (823 high), inside JUCE's own
# title bar (26 px) and border (4 px each side).
geometry="$(DISPLAY="$display" xwininfo -root -tree | sed -n 's/.*"Quendral": ("Quendral" "Quendral")  *\([0-9]*x[0-9]*\).*/\1/p' | head -n 1)"
if [ "$geometry" != "1128x857" ]; then
    echo "standalone window is '${geometry}', not 1128x857 (a 1120 x 823 editor)"
    DISPLAY="$display" xwininfo -root -tree | grep -i quendral
    kill -KILL "$pid"
    exit 1
fi

kill -TERM "$pid"
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$pid" 2>/dev/null; then
    echo "standalone program did not quit within 10 s of SIGTERM"
    kill -KILL "$pid"
    exit 1
fi

wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "standalone program quit with status $status"
    cat "$home/out.log"
    exit 1
fi
echo "standalone program started and quit cleanly"
