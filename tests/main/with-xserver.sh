#!/bin/sh
# Runs a test program under a real X server with a window manager: a private Xvfb display and
# openbox on it, both stopped afterwards. Exits 77 (the test is skipped) when either is missing.
#   with-xserver.sh PROGRAM [ARGS...]
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed (scripts/setup installs it)"; exit 77; }
command -v openbox >/dev/null 2>&1 || { echo "openbox is not installed (scripts/setup installs it)"; exit 77; }

work=$(mktemp -d)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display number itself and writes it to the descriptor given.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
i=0
while [ ! -s "$work/display" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 "$xserver" 2>/dev/null; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

HOME="$work" openbox >"$work/openbox.log" 2>&1 &
wm=$!
# The window manager is up once it has announced itself on the root window.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    echo "openbox did not start:"; cat "$work/openbox.log"; exit 1
  fi
  sleep 0.1
done

QT_QPA_PLATFORM=xcb "$@"
