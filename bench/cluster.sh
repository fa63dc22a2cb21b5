#!/usr/bin/env bash
# The hand-over of a clipcull-select task on a local Slurm: a controller
# and two nodes of 2 CPUs on 127.0.0.1, started here in a folder of their
# own and stopped by pid at the end. Prints a Markdown table of the wall
# time from the submit to the gather's end for one shard against many,
# beside the same shards run by hand and an array of /bin/true.
#
#   bench/cluster.sh [CLIPS]
#
# CLIPS (default 40) distinct 160x90 clips of 30 frames, made with ffmpeg:
# small, so that what is timed is the hand-over, not the measuring. Needs
# root, slurm-wlm and munge (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-40}

cmake --preset dev >/dev/null
cmake --build --preset dev -j6 >/dev/null
select=$root/build/dev/clipcull-select

dir=$(mktemp -d /tmp/clipcull-bench-slurm-XXXXXX)
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap stop EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -m 700 "$dir/munge"
head -c 1024 /dev/urandom >"$dir/munge/key"
chmod 600 "$dir/munge/key"
munged -F -f --key-file "$dir/munge/key" --socket "$dir/munge/socket" \
  --pid-file "$dir/munge/pid" --log-file "$dir/munge/log" \
  --seed-file "$dir/munge/seed" >"$dir/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$dir/munge/socket" ] && break; sleep 0.1; done

export SLURM_CONF=$dir/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=bench
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd-%n.log
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
ReturnToService=2
SchedulerParameters=sched_interval=1
NodeName=n1 NodeHostname=localhost NodeAddr=127.0.0.1 Port=$(port) CPUs=2 RealMemory=4000
NodeName=n2 NodeHostname=localhost NodeAddr=127.0.0.1 Port=$(port) CPUs=2 RealMemory=4000
PartitionName=bench Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP
EOF
mkdir -p "$dir/state" "$dir/spool"
slurmctld -D -i -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do scontrol ping 2>/dev/null | grep -q UP && break; sleep 0.1; done
for n in n1 n2; do
  slurmd -D -N $n -f "$SLURM_CONF" >"$dir/slurmd-$n.out" 2>&1 &
  pids+=($!)
done
for _ in $(seq 300); do
  [ "$(sinfo -h -t idle -o %D)" = 2 ] && break
  sleep 0.1
done

mkdir "$dir/clips"
for i in $(seq 1 "$count"); do
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=160x90:rate=25 \
    -vf "hue=h=$((i * 9))" -frames:v 30 -c:v libx264 -pix_fmt yuv420p \
    "$dir/clips/t$(printf %04d "$i").mp4"
done

seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  e=$(date +%s.%N)
  printf "%.2f" "$(echo "$e - $s" | bc)"
}
# Each run in a work folder of its own (the timing runs in a subshell).
on_slurm() {  # SHARD_SIZE MAX_TASKS
  local w
  w=$(mktemp -d "$dir/run-XXXXXX")
  "$select" "$dir/clips" --cluster slurm --work "$w/work" -o "$w/out" \
    --name N --shard-size "$1" --max-tasks "$2" >/dev/null
  "$select" --status "$w/work" --wait >/dev/null
}
by_hand() {  # SHARD_SIZE
  local w
  w=$(mktemp -d "$dir/run-XXXXXX")
  "$select" "$dir/clips" --cluster none --work "$w/work" -o "$w/out" \
    --name N --shard-size "$1" >/dev/null
  for ((i = 0; i < (count + $1 - 1) / $1; i++)); do
    "$select" --task "$w/work" --shard $i 2>/dev/null
  done
}
noop_array() {
  sbatch --parsable --wait --array=0-$((count - 1))%1 --output=/dev/null \
    --wrap=/bin/true >/dev/null
}

echo "| run | wall s |"
echo "|---|---|"
echo "| one machine, --no-store | $(seconds "$select" "$dir/clips" --no-store -q -o "$dir/one" --name N) |"
echo "| one --task of $count clips, by hand | $(seconds by_hand "$count") |"
echo "| $count --tasks of 1 clip, by hand | $(seconds by_hand 1) |"
echo "| Slurm, 1 shard of $count, --max-tasks 1 | $(seconds on_slurm "$count" 1) |"
echo "| Slurm, $count shards of 1, --max-tasks 1 | $(seconds on_slurm 1 1) |"
echo "| Slurm, $count shards of 1, --max-tasks 4 | $(seconds on_slurm 1 4) |"
echo "| Slurm, shards of 5, --max-tasks 4 | $(seconds on_slurm 5 4) |"
echo "| Slurm, $count tasks of /bin/true, one at a time | $(seconds noop_array) |"
