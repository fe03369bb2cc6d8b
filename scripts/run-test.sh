#!/usr/bin/env bash
# Runs single tests of the test tree by their GoogleTest names, as CTest would run the group
# that holds them (CTest runs the tests of a suite together in one process; its entries are
# named after suites, so `ctest -R` picks suites, not single tests):
#
#   bash scripts/run-test.sh 'CText.AppendingKeepsFormsEqual'        # one test
#   bash scripts/run-test.sh 'GLConversionFilterTest.*'     # a GoogleTest filter
#
# The tree is build/test (CALVORA_TEST_TREE chooses another). The test runs with its group's
# environment and working folder, and the peers its group needs (CTest fixtures) are started
# before it and stopped after it.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: bash scripts/run-test.sh '<Suite.Test or GoogleTest filter>'" >&2
    exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${CALVORA_TEST_TREE:-$root/build/test}"
if [ ! -f "$tree/CTestTestfile.cmake" ]; then
    echo "run-test.sh: no test tree in $tree (build it with: bash scripts/test.sh)" >&2
    exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

listing="$(mktemp)"
trap 'rm -f "$listing"' EXIT
ctest --test-dir "$tree" --show-only=json-v1 >"$listing"
python3 - "$1" "$listing" <<'PYTHON'
import concurrent.futures, json, os, subprocess, sys

pattern, listing = sys.argv[1], sys.argv[2]
tests = json.load(open(listing))["tests"]

def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}

def run(command, props, extra=()):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        env[key] = value
    return subprocess.call(list(command) + list(extra), env=env, cwd=props.get("WORKING_DIRECTORY"))

# The programs of the grouped entries (a group's command starts with its --gtest_filter), each
# asked once, all at the same time, whether it has a test that the filter matches.
programs = {}
for test in tests:
    command = test.get("command", [])
    props = properties(test)
    if len(command) < 2 or not command[1].startswith("--gtest_filter=") or props.get("DISABLED"):
        continue
    # The entries of one program may differ in their peers and environment (a suite that needs
    # a peer has them): the single test gets them all.
    merged = programs.setdefault(command[0], {"WORKING_DIRECTORY": props.get("WORKING_DIRECTORY"),
                                              "ENVIRONMENT": [], "FIXTURES_REQUIRED": []})
    for key in ("ENVIRONMENT", "FIXTURES_REQUIRED"):
        merged[key] += [value for value in props.get(key, []) if value not in merged[key]]

def matches(item):
    program, props = item
    listed = subprocess.run([program, "--gtest_list_tests", "--gtest_filter=" + pattern],
                            capture_output=True, text=True, cwd=props.get("WORKING_DIRECTORY"))
    return any(line.startswith("  ") for line in listed.stdout.splitlines())

with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    found = list(pool.map(matches, programs.items()))
chosen = {program: props for (program, props), hit in zip(programs.items(), found) if hit}

if not chosen:
    print(f"run-test.sh: no test matches '{pattern}'", file=sys.stderr)
    sys.exit(1)

status = 0
for program, props in chosen.items():
    fixtures = props.get("FIXTURES_REQUIRED", [])
    setups = [t for t in tests if set(properties(t).get("FIXTURES_SETUP", [])) & set(fixtures)]
    cleanups = [t for t in tests if set(properties(t).get("FIXTURES_CLEANUP", [])) & set(fixtures)]
    for setup in setups:
        if run(setup["command"], properties(setup)) != 0:
            print(f"run-test.sh: the set-up {setup['name']} failed", file=sys.stderr)
            sys.exit(1)
    try:
        status |= run([program], props, ["--gtest_filter=" + pattern]) != 0
    finally:
        for cleanup in cleanups:
            run(cleanup["command"], properties(cleanup))
sys.exit(1 if status else 0)
PYTHON
