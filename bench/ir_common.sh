# Sourced by the callgrind scripts (json_ir.sh, script_ir.sh, vm_ir.sh) after they set $script:
# stops when valgrind is missing, and makes the scratch folder $out that is removed on exit.
if ! command -v valgrind >/dev/null 2>&1; then
    echo "$script: valgrind is not installed (apt-get install valgrind)" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# measured_ir NAME COMMAND...: the instructions COMMAND runs inside its Measured function. A
# command that fails (its run did not do its work) stops the script with what it said.
measured_ir() {
    name=$1
    shift
    if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg.$name" --toggle-collect='*Measured*' \
        "$@" >/dev/null 2>"$out/err.$name"; then
        echo "$script: $* failed:" >&2
        grep -v '^==' "$out/err.$name" >&2 || true
        exit 1
    fi
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/cg.$name"
}
