#!/usr/bin/env bash
# scripts/slurm-apply without a cluster: sbatch is a stand-in that keeps the job script it is
# given, and the zeb-host the tasks run is a stand-in that keeps its arguments (it hands the
# check before submitting, `apply ... --list-chunks N`, to the real zeb-host).
#
# - What zeb-host refuses is refused before anything is submitted, with zeb-host's reason.
# - Chunks follow zeb-host's own reading of the range: lists and steps too.
# - Names with quotes, accents, tabs, newlines, $, ` and \ reach the task's zeb-host byte for
#   byte through the job script run by a POSIX sh (dash), and through the --dry-run lines, under
#   LC_ALL=C as under a UTF-8 locale.
#
#   slurm_apply_test.sh ZEB_HOST SOURCE_DIR
set -uo pipefail

zeb_host=$(realpath "$1")
slurm_apply=$(realpath "$2")/scripts/slurm-apply
posix_sh=$(command -v dash || command -v sh)

dir=$(mktemp -d /tmp/zeb_slurm_apply_XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "slurm_apply: FAILED: $*" >&2
  failures=$((failures + 1))
}

mkdir "$dir/bin"
cat >"$dir/bin/sbatch" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$STAND_IN/sbatch.args"
cat >"$STAND_IN/job.sh"
echo 4242
EOF
cat >"$dir/task-zeb-host" <<EOF
#!/bin/sh
case " \$* " in
  *" --list-chunks="*) exec '$zeb_host' "\$@" ;;
esac
printf '%s\0' "\$@" >>"\$STAND_IN/calls"
printf '\n' >>"\$STAND_IN/calls"
EOF
chmod +x "$dir/bin/sbatch" "$dir/task-zeb-host"
export STAND_IN=$dir PATH=$dir/bin:$PATH

submit() {  # slurm-apply with the stand-ins; its stderr in $dir/err
  rm -f "$dir/sbatch.args" "$dir/job.sh" "$dir/calls"
  timeout 60 "$slurm_apply" --zeb-host "$dir/task-zeb-host" "$@" 2>"$dir/err"
}

# --- refused before anything is submitted ---
refused() {  # expected text of the refusal, then slurm-apply's arguments
  local expected=$1 status=0
  shift
  submit "$@" >/dev/null || status=$?
  [ "$status" -ne 0 ] || fail "taken: $*"
  grep -qF -- "$expected" "$dir/err" || fail "no \"$expected\" for $*: $(cat "$dir/err")"
  grep -qF "nothing was submitted" "$dir/err" || fail "not said that nothing was submitted: $*"
  [ ! -e "$dir/sbatch.args" ] || fail "submitted: $*"
}
refused "holds a number beyond the frames" --frames 1-99999999999999999999 in.#.exr -o out.#.exr
refused "holds a number beyond the frames" --frames 2147483647-2147483650 in.#.exr -o out.#.exr
refused "chunk size \"99999999999999999999\" is not a whole number from 1 to 1000000" \
  --frames 1-10 --chunk 99999999999999999999 in.#.exr -o out.#.exr
refused "chunk size \"0\"" --frames 1-10 --chunk 0 in.#.exr -o out.#.exr
refused "--efect" --frames 1-10 in.#.exr -o out.#.exr --efect bloom
refused "holds no frame pattern" --frames 1-10 in.#.exr -o out.exr
refused "the step must be 1 or more" --frames 1-10x0 in.#.exr -o out.#.exr

# --- chunks as zeb-host reads the range ---
submit --frames 1-240x4 --chunk 10 --dry-run in.#.exr -o out.#.exr >"$dir/dry" ||
  fail "dry run of 1-240x4: $(cat "$dir/err")"
[ "$(wc -l <"$dir/dry")" -eq 6 ] || fail "60 frames in chunks of 10 are not 6 lines: $(cat "$dir/dry")"
[ "$(head -n 1 "$dir/dry")" = "'$dir/task-zeb-host' apply --frames=1-37x4 --skip-existing 'in.#.exr' '-o' 'out.#.exr'" ] ||
  fail "first chunk of 1-240x4: $(head -n 1 "$dir/dry")"
submit --frames 1,5,9 --chunk 2 --dry-run in.#.exr -o out.#.exr >"$dir/dry" ||
  fail "dry run of 1,5,9: $(cat "$dir/err")"
grep -q -- "--frames=1,5 " "$dir/dry" && grep -q -- "--frames=9 " "$dir/dry" ||
  fail "chunks of 1,5,9: $(cat "$dir/dry")"

submit --frames -3-5 --chunk 4 in.#.exr -o out.#.exr >/dev/null || fail "submit: $(cat "$dir/err")"
grep -qx -- "--array=0-2" "$dir/sbatch.args" || fail "3 chunks not 3 tasks: $(cat "$dir/sbatch.args")"
head -n 1 "$dir/job.sh" | grep -qx '#!/bin/sh' || fail "the job script is not for sh"
for task in 0 1 2; do SLURM_ARRAY_TASK_ID=$task "$posix_sh" "$dir/job.sh"; done
expected_calls=$(for range in -3-0 1-4 5; do
  printf '%s\0' apply "--frames=$range" --skip-existing in.#.exr -o out.#.exr
  printf '\n'
done | od -c)
[ "$(od -c <"$dir/calls")" = "$expected_calls" ] || fail "the tasks' frames: $(tr '\0' ' ' <"$dir/calls")"

# --- names any POSIX shell reads back unchanged, whatever the locale ---
input=$'Shot #12 \'é\'\t\n$HOME `id` \\ ß/in.####.exr'
output=$'jdoe@corp.example.com/out \'q\'\n\x01.####.exr'
layer=$'View Layer \xff\xfe'
expected_call=$(printf '%s\0' apply --frames=1-2 --skip-existing "$input" -o "$output" \
  --layer "$layer" | od -c)
for locale in C C.UTF-8; do
  export LC_ALL=$locale
  submit --frames 1-2 --chunk 2 "$input" -o "$output" --layer "$layer" >/dev/null ||
    fail "$locale: submit: $(cat "$dir/err")"
  SLURM_ARRAY_TASK_ID=0 "$posix_sh" "$dir/job.sh" || fail "$locale: the job script failed"
  [ "$(head -c -1 "$dir/calls" | od -c)" = "$expected_call" ] ||
    fail "$locale: the task got other names: $(od -c <"$dir/calls" | head -n 5)"

  submit --frames 1-2 --chunk 2 --dry-run "$input" -o "$output" --layer "$layer" >"$dir/dry" ||
    fail "$locale: dry run: $(cat "$dir/err")"
  "$posix_sh" "$dir/dry" || fail "$locale: the dry run's line failed"
  [ "$(head -c -1 "$dir/calls" | od -c)" = "$expected_call" ] ||
    fail "$locale: the dry run's line gave other names: $(od -c <"$dir/calls" | head -n 5)"
  unset LC_ALL
done

[ "$failures" -eq 0 ] || exit 1
echo "slurm_apply: passed"
