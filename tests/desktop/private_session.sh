# Sourced: a private PipeWire session for the desktop tests, in $work (set by
# the caller), inside the caller's dbus-run-session: its own runtime, config
# and state folders, pipewire with a null sink "speakers" as the speakers (and
# a second, "headphones"), the graph at 48000 Hz, and wireplumber to link the nodes.
#   start_pipewire; start_wireplumber; wait_for_node NAME; stop_pipewire

export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR" PIPEWIRE_DEBUG=2
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

cat > "$work/pipewire.conf" <<'CONF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-access }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000
               node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = speakers node.description = Speakers
               media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true
               priority.session = 1000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = headphones node.description = Headphones
               media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true
               priority.session = 900 } }
]
CONF

pipewire_pid=""
wireplumber_pid=""

start_pipewire() {
  pipewire -c "$work/pipewire.conf" >> "$work/pipewire.log" 2>&1 &
  pipewire_pid=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  timeout 3 pw-metadata -n settings 0 clock.force-rate 48000 > "$work/force-rate.log" 2>&1 || true
}

stop_pipewire() {
  [ -n "$pipewire_pid" ] && kill "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
  pipewire_pid=""
  rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock"
}

start_wireplumber() {
  wireplumber >> "$work/wireplumber.log" 2>&1 &
  wireplumber_pid=$!
}

stop_wireplumber() {
  [ -n "$wireplumber_pid" ] && kill "$wireplumber_pid" 2>/dev/null && wait "$wireplumber_pid" 2>/dev/null
  wireplumber_pid=""
}

# Waits up to $2 seconds (default 10) for a node called $1.
wait_for_node() {
  local tenths=$(( ${2:-10} * 10 ))
  for _ in $(seq "$tenths"); do
    pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\"" && return 0
    sleep 0.1
  done
  return 1
}

# The configured default sink's name, or nothing.
default_sink() {
  pw-metadata 0 default.configured.audio.sink 2>/dev/null | sed -n "s/.*value:'{ *\"name\": *\"\([^\"]*\)\".*/\1/p"
}
