#!/usr/bin/env bash
# Opens a run's MLT in Debian's Shotcut and its Kdenlive project in Debian's
# Kdenlive on a virtual screen, takes a screenshot of each, saves each
# project from the editor and compares what the editor saved with what was
# written (the facts timeline() below lists), saying which facts it compared
# and any that differ: scripts/editors-check.sh DIR NAME (the -o and --name
# of a clipcull-select run); ends 1 when an editor saved nothing or changed
# a fact. A check by hand, not a test: the editors are large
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
disown "$xvfb"
export DISPLAY=$display
editor=
# Ends the editor started last, and what it started (Kdenlive runs under a
# D-Bus session of its own): asked first, forced after five seconds. Each
# editor is disowned when started, so that the shell says nothing of a job
# it ends itself; a crash shows in the editor's own log.
stop_editor() {
  [ -n "$editor" ] || return 0
  local pids
  pids="$(pgrep -P "$editor" || true) $editor"
  kill $pids 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 $pids 2>/dev/null || break
    sleep 0.1
  done
  kill -9 $pids 2>/dev/null || true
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
# What both files are compared by, one fact a line: the profile, each
# non-empty playlist's entries (the clip's file name, in and out in frames
# at the profile rate) and blanks, in track order; of a Kdenlive project
# also its groups (each group's type and its clips as track:position), its
# marker categories and each bin clip's rating, tags and markers.
timeline() {
  python3 - "$1" <<'EOF'
import json
import os
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
p = root.find('profile')
fps = int(p.get('frame_rate_num')) / int(p.get('frame_rate_den'))
print('profile', p.get('width'), 'x', p.get('height'), '@',
      p.get('frame_rate_num') + '/' + p.get('frame_rate_den'))
def frames(v):
    if ':' not in v:
        return int(v)
    h, m, s = v.split(':')
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * fps)
def props(e):
    return {q.get('name'): q.text or '' for q in e.findall('property')}
res = {}
for e in list(root.iter('producer')) + list(root.iter('chain')):
    res[e.get('id')] = os.path.basename(props(e).get('resource', ''))
n = 0
for pl in root.iter('playlist'):
    if pl.get('id') == 'main_bin' or not len(pl.findall('entry')):
        continue
    n += 1
    for e in pl:
        if e.tag == 'entry':
            print('track', n, res.get(e.get('producer')),
                  frames(e.get('in')), frames(e.get('out')))
        elif e.tag == 'blank':
            print('track', n, 'blank', frames(e.get('length')))
bin = root.find("playlist[@id='main_bin']")
doc = props(bin) if bin is not None else {}
def groups(g):
    if g.get('type') == 'Leaf':
        return g.get('data')
    return g.get('type') + '(' + ' '.join(sorted(groups(c) for c in g['children'])) + ')'
if doc.get('kdenlive:docproperties.groups', '').strip():
    for g in sorted(groups(g) for g in json.loads(doc['kdenlive:docproperties.groups'])):
        print('group', g)
if doc.get('kdenlive:docproperties.guidesCategories', '').strip():
    for c in json.loads(doc['kdenlive:docproperties.guidesCategories']):
        print('category', c['index'], c['color'], c['comment'])
if bin is not None:
    for e in bin.findall('entry'):
        q = props(root.find(".//*[@id='%s']" % e.get('producer')))
        if 'kdenlive:id' in q:
            marks = json.loads(q.get('kdenlive:markers') or '[]')
            print('bin', res.get(e.get('producer')), 'rating',
                  q.get('kdenlive:rating', '-'), 'tags',
                  q.get('kdenlive:tags', '-'), 'markers',
                  ' '.join('%d/%d' % (m['pos'], m['type']) for m in marks))
EOF
}

# Shotcut saves over the file it opened: it opens a copy.
cp "$dir/$name.mlt" "$out/shotcut.mlt"
shotcut "$out/shotcut.mlt" >"$out/shotcut.log" 2>&1 &
editor=$!
disown "$editor"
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
disown "$editor"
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

status=0
for pair in "$name.mlt shotcut.mlt Shotcut" \
  "$name.kdenlive kdenlive-saved.kdenlive Kdenlive"; do
  set -- $pair
  timeline "$dir/$1" >"$out/$1.facts"
  if [ ! -s "$out/$2" ]; then
    echo "== $3 saved nothing: $out/$2 is missing"
    status=1
    continue
  fi
  timeline "$out/$2" >"$out/$2.facts"
  echo "== $1 against $3's save of it ($out/$2), compared by the profile," \
    "every track's entries and blanks, and of Kdenlive its groups, marker" \
    "categories and bin clips' ratings, tags and markers"
  if diff "$out/$1.facts" "$out/$2.facts" >"$out/$3.diff"; then
    echo "the same, $(wc -l <"$out/$1.facts") facts:"
    cat "$out/$1.facts"
  else
    echo "they differ (< as written, > as saved):"
    cat "$out/$3.diff"
    status=1
  fi
done
echo "== Kdenlive's windows once loaded (a repair dialog would be one)"
cat "$out/kdenlive-windows.txt"
echo "screenshots: $out/shotcut.png $out/kdenlive.png"
exit $status
