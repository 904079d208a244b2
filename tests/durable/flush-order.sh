# The order of the flushes in a traced update (sourced by tests/e2e/e2e.sh,
# scenario flush-order): the first package is installed, then the real
# installer updates it to the second under strace, and
# check-flush-order.py reads the trace: every file written below the
# install directory is flushed before it is renamed and before the journal
# goes, every folder that got a new name is flushed before the journal
# goes. A second look, beside the forgetting file system, that needs no
# model of a disk.
[ -f "$package2" ] || fail "no second package"
install_from_options install
close_from_completion
stop_service
start_service "$package2" --rate 100000000
touch "$work/marker"
strace -f -qq -y -s 300 -o "$work/update.trace" \
  -e trace=write,pwrite64,writev,pwritev,fsync,fdatasync,syncfs,renameat,renameat2,rename,linkat,unlinkat,mkdirat,openat \
  "$setup" >"$work/setup-traced.log" 2>&1 &
tracer_pid=$!
for _ in $(seq 600); do
  [ "$user_key" -nt "$work/marker" ] && break
  kill -0 "$tracer_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$user_key" -nt "$work/marker" ] || fail "the traced update did not complete ($(tail -3 "$work/setup-traced.log"))"
sleep 0.5
kill "$(pgrep -P "$tracer_pid" | head -1)" 2>/dev/null || true
wait "$tracer_pid" 2>/dev/null || true
tracer_pid=
/usr/bin/python3 "$root/tests/durable/check-flush-order.py" "$work/update.trace" "$install_dir" ||
  { [ -n "${VELMOR_FLUSH_TRACE_KEEP:-}" ] && cp "$work/update.trace" "$VELMOR_FLUSH_TRACE_KEEP"; fail "writes not ordered for a power cut"; }
# The same trace without its flushes must fail: the reading sees the
# flushes it counts.
grep -Ev '(syncfs|fsync|fdatasync)\(|<\.\.\. (syncfs|fsync|fdatasync) resumed>' "$work/update.trace" >"$work/unflushed.trace"
if /usr/bin/python3 "$root/tests/durable/check-flush-order.py" "$work/unflushed.trace" "$install_dir" >/dev/null; then
  fail "the trace without its flushes passed the check"
fi
