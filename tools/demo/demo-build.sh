# Builds the installer against the local demo service and starts that
# service. Sourced by tools/run-demo.sh and tools/screenshots.sh.
#
# The demo CA and the demo publisher's signing key are made once, in the
# service folder (never committed); the CA and the public key are compiled
# into this build of the installer, so it accepts only packages the demo
# service signed.

# Sets DEMO_SETUP (the installer), DEMO_PACKAGE, DEMO_CA and DEMO_SIGN_KEY.
demo_build() {  # project-root build-folder service-folder port
  local root=$1 build=$2 service_dir=$3 port=$4 pubkey
  mkdir -p "$service_dir"
  DEMO_CA=$(/usr/bin/python3 "$root/tools/demo/demo-service.py" --dir "$service_dir" --port "$port" \
    --package /dev/null --certs-only)
  DEMO_SIGN_KEY=$service_dir/demo-publisher.pem
  if [ ! -s "$DEMO_SIGN_KEY" ]; then
    rm -f "$DEMO_SIGN_KEY"
    "$root/tools/packagesign/velmor-package-sign.sh" keygen "$DEMO_SIGN_KEY" >/dev/null
  fi
  pubkey=$("$root/tools/packagesign/velmor-package-sign.sh" pubkey "$DEMO_SIGN_KEY")
  # Only the installer and the demo package: no test suites.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_BUILD_TESTS=OFF \
    -DVELMOR_UPDATE_HOST="127.0.0.1:$port" -DVELMOR_EVENT_HOST="127.0.0.1:$port" \
    -DVELMOR_CA_BUNDLE="$DEMO_CA" -DVELMOR_PACKAGE_PUBKEY="$pubkey" \
    -DVELMOR_DEMO_SIGN_KEY="$DEMO_SIGN_KEY" >/dev/null
  # The demo client is published with tools/publish/velmor-publish and
  # that key (its updateInfo.json and manifest lie beside the package).
  cmake --build "$build" -j "$(nproc)" --target VelmorSetup velmor-demo-package
  DEMO_SETUP=$build/app/VelmorSetup
  DEMO_PACKAGE=$build/tools/demo/release-1/velmor-client-1.0.0.zip
}

# Refuses a port that is taken on 127.0.0.1.
demo_check_port() {  # port
  if ! /usr/bin/python3 -c "import socket,sys; s=socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1])))" "$1" 2>/dev/null; then
    echo "port $1 on 127.0.0.1 is taken; pick another with VELMOR_DEMO_PORT=<port>" >&2
    return 1
  fi
}

# Starts the demo service in the background and waits until it listens;
# sets DEMO_SERVICE_PID.
demo_start_service() {  # root service-folder port log-file [demo-service.py options...]
  local root=$1 service_dir=$2 port=$3 log=$4
  shift 4
  rm -f "$service_dir/ready.json" "$service_dir/events.jsonl"
  /usr/bin/python3 "$root/tools/demo/demo-service.py" --dir "$service_dir" --port "$port" \
    --package "$DEMO_PACKAGE" "$@" >"$log" 2>&1 &
  DEMO_SERVICE_PID=$!
  for _ in $(seq 100); do [ -s "$service_dir/ready.json" ] && return 0; sleep 0.1; done
  cat "$log" >&2
  echo "the demo service did not start" >&2
  return 1
}

# Ends what the demo started (installer, service, X server; the driver's
# and this file's process ids) and removes DEMO_WORK. For trap ... EXIT.
demo_cleanup() {
  for pid in ${DRIVER_SETUP_PID:-} ${DEMO_SERVICE_PID:-} ${DRIVER_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${DEMO_WORK:-}" ] && rm -rf "$DEMO_WORK"
  return 0
}
