# The power cut anywhere in an update (sourced by tests/e2e/e2e.sh, scenario
# power-cut, which has set up the namespaces, the demo service with the
# first package, Xvfb and the helpers used here).
#
# The first package is installed; then, for each cut point N, the install
# directory is that installation again on the forgetting file system
# (forgetfs.py), the real installer updates it to the second package, and
# the power goes after the N-th operation: the installer is killed and the
# file system keeps only what was flushed. Started again with the service
# down, the installer must leave the tree exactly as the first or the
# second package installed it (names, modes, contents; the id file that of
# the first installation, or a whole new one), and nothing of its own
# beside; started with the service up, it must install the second.
#
# Cut points: a run without a cut counts and lists the operations; from
# the journal's creation on, every flush, rename, link and removal is a
# cut point, and every 8th of the rest (the write probe before it is not
# tried yet: a cut inside it keeps an empty probe file). By default an even sample of VELMOR_POWERCUT_POINTS (10) of them
# is tried, half with lost data only, half with lost names too;
# VELMOR_POWERCUT_ALL=1 tries every operation, in both modes (nightly).
# VELMOR_POWERCUT_POINTS_AT="N[:names] ..." tries the given ones.

[ -f "$package2" ] || fail "no second package"
shim=${VELMOR_SYNCFS_SHIM:?the syncfs shim}
forgetfs=$root/tests/durable/forgetfs.py
disk=$work/disk

install_from_options install
close_from_completion
tree_listing >"$work/v1.txt"
cp -a "$install_dir" "$work/v1-tree"
stop_service
start_service "$package2" --rate 100000000

# Compares the tree with the first and second installations: prints which
# it equals, or fails with the difference.
which_installation() {  # label
  tree_listing >"$work/now.txt"
  /usr/bin/python3 - "$work/now.txt" "$work/v1.txt" "$work/v2.txt" "$install_dir" <<'PY' || fail "$1: neither the first nor the second installation"
import re, sys
now, v1, v2, top = (open(p).read().splitlines() if i < 3 else p for i, p in enumerate(sys.argv[1:]))
def as_v2(lines):
    # The id file is new with each installation: whole, not its bytes.
    out = []
    for line in lines:
        if line.startswith("data/info.txt "):
            data = open(top + "/data/info.txt", "rb").read()
            ok = re.fullmatch(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\s*", data)
            line = "data/info.txt " + line.split()[1] + (" <a whole id>" if ok else " <not an id: %r>" % data)
        out.append(line)
    return out
if now == v1:
    print("v1"); sys.exit(0)
if v2 and as_v2(now) == as_v2(v2):
    print("v2"); sys.exit(0)
import difflib
sys.stderr.write("\n".join(difflib.unified_diff(v1, now, "first", "now", lineterm="")) + "\n")
if v2:
    sys.stderr.write("\n".join(difflib.unified_diff(as_v2(v2), as_v2(now), "second", "now", lineterm="")) + "\n")
sys.exit(1)
PY
}

# The update on the forgetting file system, the power cut after the cut-th
# operation (0: none). Afterwards the install directory is the file
# system's backing folder, as a disk after the cut.
update_with_cut() {  # cut names(0/1)
  local state=$work/fs-state _
  rm -rf "$disk" "$state" "$install_dir" && mkdir -p "$state" "$install_dir"
  cp -a "$work/v1-tree" "$disk"
  /usr/bin/python3 "$forgetfs" "$disk" "$install_dir" --state "$state" --cut-at "$1" --stay-up \
    $([ "$2" = 1 ] && echo --names) >"$work/forgetfs.log" 2>&1 &
  forgetfs_pid=$!
  for _ in $(seq 100); do mountpoint -q "$install_dir" && break; sleep 0.05; done
  mountpoint -q "$install_dir" || fail "the forgetting file system did not mount ($(cat "$work/forgetfs.log"))"
  touch "$work/marker"
  LD_PRELOAD=$shim "$setup" >"$work/setup-cut.log" 2>&1 &
  DRIVER_SETUP_PID=$!
  for _ in $(seq 1200); do
    [ -e "$state/cut" ] && break
    [ "$user_key" -nt "$work/marker" ] && break
    kill -0 "$DRIVER_SETUP_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ -e "$state/cut" ] || [ "$user_key" -nt "$work/marker" ] || fail "cut $1: the update neither finished nor reached the cut"
  kill -KILL "$DRIVER_SETUP_PID" 2>/dev/null || true
  wait "$DRIVER_SETUP_PID" 2>/dev/null || true
  DRIVER_SETUP_PID=
  cp "$state/ops.txt" "$work/ops-last.txt"
  if [ "$1" -eq 0 ]; then
    stop_forgetfs
    return
  fi
  # The machine starts again on the same disk: the same file system stays
  # mounted, with what the disk held (same device, same inodes).
  kill -USR1 "$forgetfs_pid"
  for _ in $(seq 600); do [ -e "$state/reverted" ] && break; sleep 0.05; done
  [ -e "$state/reverted" ] || fail "cut $1: the file system did not forget ($(tail -5 "$work/forgetfs.log"))"
}

stop_forgetfs() {
  kill -TERM "$forgetfs_pid"
  wait "$forgetfs_pid" || true
  forgetfs_pid=
  mountpoint -q "$install_dir" && fail "still mounted"
  rmdir "$install_dir" && mv "$disk" "$install_dir"
}

# The calibration run: the whole update, every operation counted.
update_with_cut 0 0
/usr/bin/python3 - "$package2" "$install_dir" <<'PY' || fail "the update without a cut did not install the second package"
import os, sys, zipfile
package, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(package) as z:
    for info in z.infolist():
        path = os.path.join(target, info.filename)
        if info.is_dir():
            assert os.path.isdir(path), path
            continue
        with open(path, "rb") as f:
            assert f.read() == z.read(info), path
PY
[ ! -e "$install_dir/velmor-install.journal" ] || fail "journal after the update"
tree_listing >"$work/v2.txt"
cp "$work/ops-last.txt" "$work/ops-all.txt"
total=$(wc -l <"$work/ops-all.txt")
[ "$total" -gt 20 ] || fail "only $total operations counted"

points=$(/usr/bin/python3 - "$work/ops-all.txt" "${VELMOR_POWERCUT_ALL:-}" "${VELMOR_POWERCUT_POINTS:-10}" \
  "${VELMOR_POWERCUT_POINTS_AT:-}" <<'PY'
import sys
ops = [line.split(" ", 2) for line in open(sys.argv[1]).read().splitlines()]
everything, count, given = sys.argv[2] == "1", int(sys.argv[3]), sys.argv[4].split()
if given:
    print(" ".join(given)); sys.exit(0)
# From the first change on: the write probe (made and removed before the
# download), then the journal's creation.
first = next(i for i, (n, kind, path) in enumerate(ops)
             if path == "/velmor-install.journal" or path.startswith("/velmor-write-probe-"))
if everything:
    print(" ".join("%s %s:names" % (n, n) for n, _, _ in ops[first:])); sys.exit(0)
key = {"fsync", "fsyncdir", "syncfs", "rename", "link", "unlink", "rmdir", "chmod"}
# The first change itself is always tried.
candidates = [int(ops[first][0])] + [int(n) for i, (n, kind, _) in enumerate(ops)
                                      if i > first and (kind in key or i % 8 == 0)]
candidates.append(len(ops))
step = max(1, len(candidates) / count)
chosen = sorted({candidates[min(len(candidates) - 1, int(i * step))] for i in range(count)})
print(" ".join("%d%s" % (n, ":names" if i % 2 else "") for i, n in enumerate(chosen)))
PY
)
echo "operations of the update: $total ($(cut -d' ' -f2 "$work/ops-all.txt" | sort | uniq -c | tr -s ' ' | tr '\n' ','))"
echo "cut points: $points"

tried=0 held=0
for point in $points; do
  cut=${point%%:*}
  names=0
  [ "$point" != "$cut" ] && names=1
  tried=$((tried + 1))
  update_with_cut "$cut" "$names"
  kind=$(sed -n "${cut}p" "$work/ops-last.txt" | cut -d' ' -f2-)
  # Started with the service down: the run that died is undone or finished.
  stop_service
  driver_start_setup "$setup" "$work/setup-down.log"
  box=$(driver_window_of "$DRIVER_SETUP_PID" "错误" 30) || fail "cut $point: no error box with the service down"
  driver_answer_box "$box"
  driver_wait_exit 20 || true
  state=$(which_installation "cut $point (after $kind) then a start with the service down") ||
    { echo "cut points tried: $tried, held: $held" >&2; exit 1; }
  [ "$(find "$install_dir" -name '.velmor-*' -o -name velmor-install.journal | wc -l)" -eq 0 ] ||
    fail "cut $point: left behind: $(find "$install_dir" -name '.velmor-*' -o -name velmor-install.journal)"
  # With the service up: the second installation.
  start_service "$package2" --rate 100000000
  touch "$work/marker"
  driver_start_setup "$setup" "$work/setup-up.log"
  driver_wait_newer "$user_key" "$work/marker" 60 || fail "cut $point: the update after it did not complete"
  kill "$DRIVER_SETUP_PID" 2>/dev/null; wait "$DRIVER_SETUP_PID" 2>/dev/null || true
  [ "$(which_installation "cut $point, then the update")" = v2 ] || fail "cut $point: not the second installation"
  [ "$(find "$install_dir" -name '.velmor-*' -o -name velmor-install.journal | wc -l)" -eq 0 ] ||
    fail "cut $point: left behind after the update"
  stop_forgetfs
  held=$((held + 1))
  echo "cut $point (after $kind): $state, then the second installation"
done
echo "cut points tried: $tried, held: $held"
