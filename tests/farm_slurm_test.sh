#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, started for the test with every file it uses in the
# test's temporary folder: munged with a key made here, slurmctld and slurmd on ports away from
# the defaults. scripts/slurm-apply renders a 12-frame sequence on it in chunks of 4; every output
# must equal, byte for byte, what one `zeb-host apply` over the range writes. A rerun after a
# failure does only what is missing; and a sequence whose names hold quotes, an accent, a tab, a
# newline and characters that look like frame patterns renders under LC_ALL=C as any other. The three daemons
# are stopped by their process ids on every way out; every step that waits has a time limit,
# so that the test ends (and stops them) before ctest's own limit would kill it.
#
#   farm_slurm_test.sh ZEB_HOST SOURCE_DIR
#
# Exits 77 (skipped) when the daemons cannot run here: not root, or Slurm or munge missing.
set -uo pipefail

zeb_host=$(realpath "$1")
source_dir=$(realpath "$2")
skip() {
  echo "farm_slurm: skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons need root (run as root, as CI does)"
for program in munged munge unmunge slurmctld slurmd sbatch sinfo scontrol scancel oiiotool; do
  command -v "$program" >/dev/null ||
    skip "$program is missing (scripts/setup installs slurm-wlm, munge and openimageio-tools)"
done

dir=$(mktemp -d /tmp/zeb_farm_XXXXXX) || exit 1
chmod 755 "$dir"  # munged refuses a socket folder that not everyone may enter
pids=()           # the daemons, in the order started

stop_daemons() {
  if [ ${#pids[@]} -gt 1 ]; then  # slurmctld is up: no task may outlive the test
    timeout 10 scancel --quiet --user=root >/dev/null 2>&1
  fi
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=()
}
finish() {
  local status=$?
  stop_daemons
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for log in "$dir"/*.log "$dir"/slurm-*.out; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$dir"
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "farm_slurm: FAILED: $*" >&2
  exit 1
}
say() { echo "farm_slurm: ${SECONDS}s: $*"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
# A TCP port nothing listens on: connecting to it fails.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  fail "no free port found"
}

# --- munge ---
head -c 1024 /dev/urandom >"$dir/munge.key"
chmod 400 "$dir/munge.key"
munged --foreground --socket="$dir/munge.sock" --key-file="$dir/munge.key" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge.seed" \
  >"$dir/munged.out" 2>&1 &
pids+=($!)
munge_works() { munge -S "$dir/munge.sock" -n | unmunge -S "$dir/munge.sock"; }
wait_for 10 munge_works || fail "munged did not answer on $dir/munge.sock"
say "munged up"

# --- slurm ---
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$((ctld_port + 1))
cpus=$(nproc)
memory=$(($(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1024 / 2))
mkdir -p "$dir/state" "$dir/spool"
cat >"$dir/slurm.conf" <<EOF
ClusterName=zebtest
SlurmctldHost=localhost
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.sock
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName=localhost CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=zebtest Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$dir/slurm.conf

slurmctld -D -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n localhost -o %t)" = idle ]; }
wait_for 30 node_idle || fail "the node did not become idle: $(sinfo -h -o '%t %E' 2>&1)"
say "slurmctld and slurmd up, the node idle"

# --- the frames: 12 half-float pictures of 320x180, a bright square moving across ---
cd "$dir" || exit 1
make_frames=(oiiotool)  # one process for all twelve: each start of oiiotool costs a second
for frame in $(seq 1 12); do
  x=$((20 * frame))
  make_frames+=(--create 320x180 4 --fill:color=0.05,0.04,0.03,1 0,0,320,180
    --fill:color=40,30,20,1 "$x,60,$((x + 6)),66" -d half -o "$(printf 'in.%04d.exr' "$frame")")
done
timeout 60 "${make_frames[@]}" || fail "oiiotool could not write the frames"

timeout 120 "$zeb_host" apply in.####.exr -o ref.####.exr --frames 1-12 >/dev/null 2>ref.err ||
  fail "the single run failed: $(cat ref.err)"
say "frames made, the single run done"

timeout 120 "$source_dir/scripts/slurm-apply" --frames 1-12 --chunk 4 --wait \
  --zeb-host "$zeb_host" in.####.exr -o farm.####.exr >slurm-apply.log 2>&1 ||
  fail "slurm-apply failed: $(cat slurm-apply.log)"
say "$(tail -n 1 slurm-apply.log)"
tasks=$(ls slurm-*_*.out 2>/dev/null | wc -l)
[ "$tasks" -eq 3 ] || fail "3 array tasks expected, $tasks logs found"

for frame in $(seq -f '%04g' 1 12); do
  [ -f "farm.$frame.exr" ] || fail "farm.$frame.exr was not written"
  cmp -s "ref.$frame.exr" "farm.$frame.exr" || fail "farm.$frame.exr differs from ref.$frame.exr"
done
say "12 frames in 3 array tasks equal the single run's, byte for byte"

# A rerun after a failure: the outputs there are skipped, the one missing frame is damaged, so
# its chunk fails and is named; nothing written before is touched.
rm farm.0006.exr
echo "not an image" >in.0006.exr
touch -d '2001-01-01 00:00:00' farm.0005.exr
status=0
timeout 120 "$source_dir/scripts/slurm-apply" --frames 1-12 --chunk 4 --wait \
  --zeb-host "$zeb_host" in.####.exr -o farm.####.exr >rerun.log 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the rerun with a damaged frame ended with $status: $(cat rerun.log)"
grep -q "^slurm-apply: chunk 2 of 3 (frames 5-8) failed: FAILED, exit code 1:0$" rerun.log ||
  fail "the failed chunk was not named: $(cat rerun.log)"
grep -q "^slurm-apply: job [0-9]*: 3 chunks, 2 done, 1 failed$" rerun.log ||
  fail "no summary of the rerun: $(cat rerun.log)"
[ ! -e farm.0006.exr ] || fail "farm.0006.exr was written from a damaged frame"
[ "$(stat -c %Y farm.0005.exr)" = "$(date -d '2001-01-01 00:00:00' +%s)" ] ||
  fail "farm.0005.exr was written again"
cmp -s ref.0007.exr farm.0007.exr || fail "farm.0007.exr changed in the rerun"
say "the rerun skipped what existed and named the chunk of the damaged frame"

# Names of a hostile world, under the C locale a bare job environment has: the frames in a folder
# named with a frame-pattern look-alike, quotes, an accent, a tab and a newline, the outputs in a
# folder that looks like an address, under a name holding a quote and a newline.
folder=$'Shot #12 \'\xc3\xa9\'\t\n'
output=$'jdoe@corp.example.com/farm \'q\'\n.####.exr'
mkdir -p "$folder" jdoe@corp.example.com
for frame in $(seq -f '%04g' 1 4); do cp "in.$frame.exr" "$folder/in.$frame.exr"; done
LC_ALL=C timeout 120 "$source_dir/scripts/slurm-apply" --frames 1-4 --chunk 2 --wait \
  --zeb-host "$zeb_host" "$folder/in.####.exr" -o "$output" >names.log 2>&1 ||
  fail "slurm-apply failed on the names: $(cat names.log)"
for frame in $(seq -f '%04g' 1 4); do
  written=${output/\#\#\#\#/$frame}
  [ -f "$written" ] || fail "$(printf '%q' "$written") was not written: $(cat names.log)"
  cmp -s "ref.$frame.exr" "$written" || fail "$(printf '%q' "$written") differs from ref.$frame.exr"
done
say "quotes, an accent, a tab, a newline and # in the names: 4 frames equal the single run's"
