# Sourced by the main job's scripts: a step that may take a while says what
# it waits for, and keeps saying so every few seconds until it ends.
#
#   waiting WHAT LOG COMMAND...   prints "WHAT ...", runs COMMAND with its
#                                 output in LOG and, every 4 s, a line with
#                                 WHAT (up to a " (") and the time so far (and a
#                                 build's step count); COMMAND's exit status

waiting_ticker() {  # waiting_ticker WHAT LOG PARENT: the lines while the step runs
  local what=${1#"${1%%[! ]*}"} log=$2 parent=$3 start=${EPOCHREALTIME/./} now steps
  what=${what%% (*}
  while sleep 4 && kill -0 "$parent" 2>/dev/null; do
    now=${EPOCHREALTIME/./}
    steps=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -1 | tr -d '[]' || true)
    echo "  ... still $what ($(( (now - start) / 1000000 )) s${steps:+, step ${steps/\// of }})"
  done
}

waiting() {
  local what=$1 log=$2 ticker status=0
  shift 2
  echo "$what ..."
  waiting_ticker "$what" "$log" "$BASHPID" &
  ticker=$!
  "$@" >"$log" 2>&1 || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}
