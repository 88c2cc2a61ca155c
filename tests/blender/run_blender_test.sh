#!/usr/bin/env bash
# Runs one Blender test script with the zeb_camera add-on enabled, or with its zip to install.
#
# usage: run_blender_test.sh [--interface] [--addon DIR | --zip ZIP] [--python-path DIR]
#                            [--zeb-host PATH] TEST.py [ARG...]
#
#   --interface        run Blender's interface under Xvfb, with simulated events, instead of -b
#   --addon DIR        the add-on folder to enable (default: blender/zeb_camera of this tree)
#   --zip ZIP          enable no add-on: the test installs ZIP itself, as a user does
#   --python-path DIR  a folder holding the zebcamera package, put first on PYTHONPATH
#   --zeb-host PATH    the zeb-host the test compares with (default: zeb-host on PATH)
#
# Blender runs as `blender -b --factory-startup --python-exit-code 1 --addons zeb_camera
# --python TEST.py -- --zeb-host PATH --work DIR ARG...` (with --interface: `xvfb-run blender
# --factory-startup --enable-event-simulate ...`), with BLENDER_USER_SCRIPTS and
# BLENDER_USER_CONFIG in a temporary folder of its own (the add-on linked into its addons/), so
# that neither the user's add-ons nor preferences leak in. With --zip there is no --addons and
# no --python-use-system-env (PYTHONPATH is ignored, as in a user's Blender), HOME is a
# temporary folder and BLENDER_USER_* are unset, so that Blender installs the zip into
# $HOME/.config/blender as it does for a user; the test gets `--zip ZIP` after the others. The
# test works in DIR, inside that folder, which is removed on every way out. Exits 77 (a skipped
# test to ctest), saying why, when Blender (or for --interface, xvfb-run or xauth) is not
# installed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
addon="$here/../../blender/zeb_camera"
zip=""
python_path=""
interface=no
zeb_host=$(command -v zeb-host || true)
while [ $# -gt 0 ]; do
  case "$1" in
    --interface) interface=yes; shift ;;
    --addon) addon=$2; shift 2 ;;
    --zip) zip=$2; shift 2 ;;
    --python-path) python_path=$2; shift 2 ;;
    --zeb-host) zeb_host=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "run_blender_test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  echo "usage: run_blender_test.sh [--interface] [--addon DIR | --zip ZIP] [--python-path DIR]" \
       "[--zeb-host PATH] TEST.py [ARG...]" >&2
  exit 2
fi
test_script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift

if ! command -v blender >/dev/null 2>&1; then
  echo "skipped: blender is not installed (scripts/setup installs it)"
  exit 77
fi
if [ "$interface" = yes ]; then
  for tool in xvfb-run xauth; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed (the interface test runs Blender under Xvfb)"
      exit 77
    fi
  done
fi
if [ -n "$zip" ]; then
  [ -f "$zip" ] || { echo "run_blender_test.sh: no add-on zip $zip" >&2; exit 2; }
  zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
else
  [ -f "$addon/__init__.py" ] || { echo "run_blender_test.sh: no add-on in $addon" >&2; exit 2; }
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zeb_blender_test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$tmp/work"

if [ -n "$zip" ]; then
  mkdir -p "$tmp/home"
  export HOME="$tmp/home"
  unset BLENDER_USER_SCRIPTS BLENDER_USER_CONFIG BLENDER_USER_DATAFILES
  blender_args=(--factory-startup --python-exit-code 1 --python "$test_script"
                -- --zeb-host "$zeb_host" --work "$tmp/work" --zip "$zip" "$@")
else
  mkdir -p "$tmp/scripts/addons" "$tmp/config"
  ln -s "$(cd "$addon" && pwd)" "$tmp/scripts/addons/zeb_camera"
  export BLENDER_USER_SCRIPTS="$tmp/scripts"
  export BLENDER_USER_CONFIG="$tmp/config"
  export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
  if [ -n "$python_path" ]; then
    export PYTHONPATH="$(cd "$python_path" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
  fi
  blender_args=(--factory-startup --python-use-system-env --python-exit-code 1
                --addons zeb_camera --python "$test_script"
                -- --zeb-host "$zeb_host" --work "$tmp/work" "$@")
fi

if [ "$interface" = yes ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" blender --enable-event-simulate "${blender_args[@]}"
else
  blender -b "${blender_args[@]}"
fi
