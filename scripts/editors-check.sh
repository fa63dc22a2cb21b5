#!/usr/bin/env bash
# Opens a run's MLT in Debian's Shotcut and its Kdenlive project in Debian's
# Kdenlive on a virtual screen, takes a screenshot of each, saves each
# project from the editor and lists the timeline the editor saved beside the
# one written: scripts/editors-check.sh DIR NAME (the -o and --name of a
# clipcull-select run). A check by hand, not a test: the editors are large
# and installed here on demand, and their windows are driven by key strokes.
# Leaves its screenshots and saved projects in DIR/editors-check.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR NAME" >&2; exit 2; }
dir=$(cd "$1" && pwd)
name=$2
cd "$(dirname "$0")/.."
scripts/install-deps.sh shotcut kdenlive xvfb xdotool x11-apps dbus
out=$dir/editors-check
mkdir -p "$out"
export HOME=$out/home  # the editors' settings stay here
mkdir -p "$HOME"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -noreset -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
editor=
# Ends the editor started last, and what it started (Kdenlive runs under a
# D-Bus session of its own).
stop_editor() {
  [ -n "$editor" ] || return 0
  for child in $(pgrep -P "$editor"); do kill -9 "$child" 2>/dev/null || true; done
  kill -9 "$editor" 2>/dev/null || true
  editor=
}
finish() {
  stop_editor
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
sleep 1

shot() {
  xwd -root -silent >"$out/screen.xwd"
  ffmpeg -nostdin -v error -y -i "$out/screen.xwd" "$1"
  rm -f "$out/screen.xwd"
}
# Waits up to a minute for a window whose name holds $1; prints its id.
window() {
  for _ in $(seq 60); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 1
  done
  echo "no window named $1" >&2
  return 1
}
# Gives a window the keyboard; a click on its timeline's empty part makes
# sure of it for the editors' main windows.
focus() {
  xdotool windowfocus --sync "$1"
  [ $# -gt 1 ] && xdotool mousemove 600 650 click 1
  sleep 0.5
}
# The entries of every playlist but the bin, in frames at the profile rate.
timeline() {
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
p = root.find('profile')
fps = int(p.get('frame_rate_num')) / int(p.get('frame_rate_den'))
def frames(v):
    if ':' not in v:
        return int(v)
    h, m, s = v.split(':')
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * fps)
res = {}
for e in root.iter('producer'):
    for q in e.findall('property'):
        if q.get('name') == 'resource':
            res[e.get('id')] = q.text
for pl in root.iter('playlist'):
    if pl.get('id') == 'main_bin':
        continue
    for e in pl:
        if e.tag == 'entry':
            print(pl.get('id'), res.get(e.get('producer')),
                  frames(e.get('in')), frames(e.get('out')))
        elif e.tag == 'blank':
            print(pl.get('id'), 'blank', frames(e.get('length')))
EOF
}

# Shotcut saves over the file it opened: it opens a copy.
cp "$dir/$name.mlt" "$out/shotcut.mlt"
shotcut "$out/shotcut.mlt" >"$out/shotcut.log" 2>&1 &
editor=$!
w=$(window "shotcut.mlt - Shotcut")
sleep 10  # the clips' thumbnails and waveforms
shot "$out/shotcut.png"
focus "$w" click
xdotool key ctrl+s
sleep 5
stop_editor

# Kdenlive saves an unchanged project only under a new name.
dbus-run-session -- kdenlive "$dir/$name.kdenlive" >"$out/kdenlive.log" 2>&1 &
editor=$!
w=$(window "$name / ")
sleep 10
shot "$out/kdenlive.png"
xdotool search --name "" getwindowname %@ 2>/dev/null | sort -u \
  >"$out/kdenlive-windows.txt"
focus "$w" click
xdotool key ctrl+shift+s
focus "$(window "Save As")"
xdotool key ctrl+a
xdotool type --delay 30 "$out/kdenlive-saved.kdenlive"
xdotool key Return
sleep 5
stop_editor

for pair in "$name.mlt shotcut.mlt" "$name.kdenlive kdenlive-saved.kdenlive"; do
  set -- $pair
  echo "== $1 as written, then as the editor saved it"
  timeline "$dir/$1"
  echo "--"
  timeline "$out/$2"
done
echo "== Kdenlive's windows once loaded (a repair dialog would be one)"
cat "$out/kdenlive-windows.txt"
echo "screenshots: $out/shotcut.png $out/kdenlive.png"
