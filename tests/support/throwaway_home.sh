# Sourced by the scripts that drive quorvantis-invoke: every folder the application uses points
# into a fresh temporary folder `$root`, removed when the script ends, and `expect` compares one
# answer, printing a failure and counting it in `failures`.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config"
failures=0
expect() {  # label, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
