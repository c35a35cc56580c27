# Shared by the benchmark scripts in this folder (sourced, not run).
#
# Every process a script starts is recorded with bench_track and stopped by
# bench_cleanup, which the scripts run on EXIT; nothing is stopped by name.

BENCH_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${VANTRELD_BENCH_BUILD:-$BENCH_REPO/build/bench}
BENCH_PIDS=()
BENCH_TMP=""

bench_log() { printf '%s\n' "$*" >&2; }
bench_die() { bench_log "error: $*"; exit 1; }

bench_track() { BENCH_PIDS+=("$1"); }

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${BENCH_PIDS[@]}"; do
    # Give each process up to 5 s to end on its own, then force it.
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 50 ]; do
      sleep 0.1; waited=$((waited + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  BENCH_PIDS=()
  if [ -n "$BENCH_TMP" ] && [ -z "${BENCH_KEEP_TMP:-}" ]; then rm -rf "$BENCH_TMP"; fi
}

# A scratch folder below /tmp: run as root the daemon changes its root to
# /tmp, so its settings must live there.
bench_make_tmp() {
  BENCH_TMP=$(mktemp -d /tmp/vantreld-bench.XXXXXX)
  chmod 755 "$BENCH_TMP"
}

# Configures and builds the Release tree with the given targets.
bench_build() {
  cmake -S "$BENCH_REPO" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release \
        -DVANTRELD_BUILD_TESTS=OFF -DVANTRELD_BUILD_BENCH=ON >/dev/null \
    || bench_die "cmake configure failed"
  cmake --build "$BENCH_BUILD" -j "${BENCH_JOBS:-8}" --target "$@" >/dev/null \
    || bench_die "build of $* failed"
  LOADGEN=$BENCH_BUILD/bench/loadgen
  VANTRELD=$BENCH_BUILD/source/vantreld
}

# A TCP port on loopback that nobody listens on.
bench_free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    # Below the kernel's ephemeral ports (32768 on), which a benchmark that
    # opens many connections may hold when the daemon binds.
    port=$(( 20000 + RANDOM % 12000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"; return 0
    fi
    tries=$((tries + 1))
  done
  bench_die "no free port found"
}

# Waits (at most 30 s: valgrind starts slowly) until something accepts
# connections on the port; on failure shows the server's log, if given.
bench_wait_port() {
  local port=$1 log=${2:-} tries=0
  while [ $tries -lt 300 ]; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1; tries=$((tries + 1))
  done
  if [ -n "$log" ] && [ -s "$log" ]; then cat "$log" >&2; fi
  bench_die "nothing listens on port $port"
}

# Starts vantreld in the foreground on a free port; sets VANTRELD_PORT and
# VANTRELD_PID, and VANTRELD_OPERATOR_PORT for its operator port. BENCH_SETTINGS, when set, is added to its settings file
# (lines ending in a line feed). Optional: a command prefix (strace, valgrind) as arguments.
# With BENCH_AS_NOBODY set, root runs the daemon (and the prefix) as nobody,
# so that it keeps the file-system view of the caller.
bench_start_vantreld() {
  [ -n "$BENCH_TMP" ] || bench_make_tmp
  VANTRELD_PORT=$(bench_free_port)
  VANTRELD_OPERATOR_PORT=$(bench_free_port)
  # One folder per daemon, so that a benchmark may run several.
  local appdata=$BENCH_TMP/appdata-$VANTRELD_PORT
  mkdir -p "$appdata/vantreld"
  printf '[VANTRELD]\nServiceLocatorPort=%s\nOperatorPort=%s\n%s' "$VANTRELD_PORT" "$VANTRELD_OPERATOR_PORT" \
    "${BENCH_SETTINGS:-}" >"$appdata/vantreld/vantreld.ini"
  chmod -R a+rX "$appdata"
  # Run by root the daemon sees /tmp as its root directory.
  local visible=$appdata
  if [ "$(id -u)" = 0 ]; then
    if [ -n "${BENCH_AS_NOBODY:-}" ]; then
      set -- setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
      visible=${appdata#/tmp}
    fi
  fi
  ZVPUBAPPDATADIR=$visible "$@" "$VANTRELD" >"$BENCH_TMP/vantreld.out" 2>&1 &
  VANTRELD_PID=$!
  bench_track "$VANTRELD_PID"
  bench_wait_port "$VANTRELD_PORT" "$BENCH_TMP/vantreld.out"
}

# Stops the daemon started last and waits (at most 60 s) for it to end.
bench_stop_vantreld() {
  kill -TERM "$VANTRELD_PID" 2>/dev/null || true
  local waited=0
  while kill -0 "$VANTRELD_PID" 2>/dev/null && [ $waited -lt 600 ]; do
    sleep 0.1; waited=$((waited + 1))
  done
  wait "$VANTRELD_PID" 2>/dev/null || true
}

# The mapping every benchmark looks up: about 20 bytes with its query.
BENCH_KEY=bench/svc
BENCH_CONTENT='svc=10.0.0.1:80 q=%p'
BENCH_QUERY=abc
BENCH_REPLY='svc=10.0.0.1:80 q=abc'

bench_publish() {
  "$LOADGEN" --port "$1" --path "/publish?$BENCH_KEY=svc%3D10.0.0.1:80%20q%3D%25p" \
             --expect "HTTP/1.0 200" --requests 1 --clients 1 --quiet >/dev/null \
    || bench_die "publishing the benchmark key failed"
  "$LOADGEN" --port "$1" --path "/$BENCH_KEY?$BENCH_QUERY" --expect "$BENCH_REPLY" --exact \
             --requests 1 --clients 1 --quiet >/dev/null \
    || bench_die "the benchmark key does not give '$BENCH_REPLY'"
}

# Field NAME of a loadgen RESULT line.
bench_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
