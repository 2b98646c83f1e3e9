# Sourced by the main job's scripts: a step that may take a while says what
# it waits for, and keeps saying so every few seconds until it ends.
#
#   waiting [-s SHORT] WHAT LOG COMMAND...
#       prints "WHAT ...", runs COMMAND with its output in LOG and, every 4 s,
#       a line with SHORT (default: WHAT up to a " (") and the time so far (and
#       a build's step count); COMMAND's exit status

waiting_ticker() {  # waiting_ticker SHORT LOG PARENT: the lines while the step runs
  local what=$1 log=$2 parent=$3 start=${EPOCHREALTIME/./} now steps
  while sleep 4 && kill -0 "$parent" 2>/dev/null; do
    now=${EPOCHREALTIME/./}
    steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -1 | tr -d '[]' || true)
    echo "  ... still $what ($(( (now - start) / 1000000 )) s${steps:+, step ${steps/\// of }})"
  done
}

waiting() {
  local short="" what log ticker status=0
  if [ "$1" = -s ]; then short=$2; shift 2; fi
  what=$1 log=$2
  shift 2
  [ -n "$short" ] || { short=${what#"${what%%[! ]*}"}; short=${short%% (*}; }
  echo "$what ..."
  waiting_ticker "$short" "$log" "$BASHPID" &
  ticker=$!
  "$@" >"$log" 2>&1 || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}
