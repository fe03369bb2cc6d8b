#!/usr/bin/env bash
# Compiles each C, C++ and Objective-C++ source changed since BASE on its own (-fsyntax-only),
# with the flags of a configure without unity batches, so that a missing include shows even
# where a unity batch would hide it. Prints each failing file with its first errors and exits
# non-zero when any source fails. Run it before committing sources.
#
#   bash scripts/check-standalone.sh [BASE | --all]
#
# BASE: a commit; the sources changed since it (committed, staged or not, and new untracked
# ones) are checked, and the source beside each changed header. Default: the merge base with
# main's upstream, or else HEAD~1. --all checks every source of the tree.
# CALVORA_JOBS=N sets the parallel compiles (default: all cores); CALVORA_STANDALONE_DIR the
# configured tree (default: build/standalone), which is kept and reused: it is configured once
# and afterwards only when a CMake file or the set of sources changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="${CALVORA_STANDALONE_DIR:-build/standalone}"
jobs="${CALVORA_JOBS:-$(nproc)}"
patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.mm')
headers=('*.h' '*.hh' '*.hpp' '*.hxx')

if [ $# -gt 1 ]; then
    echo "usage: $0 [BASE | --all]" >&2
    exit 2
fi

# The sources to check, paths relative to the repository root.
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
if [ "${1:-}" = "--all" ]; then
    git ls-files -- "${patterns[@]}" >"$list"
else
    base="${1:-}"
    if [ -z "$base" ]; then
        if upstream="$(git rev-parse --verify --quiet 'main@{upstream}' 2>/dev/null)"; then
            base="$(git merge-base HEAD "$upstream")"
        elif git rev-parse --verify --quiet HEAD~1 >/dev/null; then
            base=HEAD~1
        else
            base="$(git hash-object -t tree /dev/null)"   # the empty tree: a first commit
        fi
    fi
    if ! git rev-parse --verify --quiet "$base^{tree}" >/dev/null; then
        echo "check-standalone: '$base' is not a commit" >&2
        exit 2
    fi
    # A changed header is checked through the source of its name beside it, which includes it
    # first.
    {
        git diff --name-only --diff-filter=d "$base" -- "${patterns[@]}"
        git ls-files --others --exclude-standard -- "${patterns[@]}"
        {
            git diff --name-only --diff-filter=d "$base" -- "${headers[@]}"
            git ls-files --others --exclude-standard -- "${headers[@]}"
        } | while read -r header; do
            for source in "${header%.*}".{c,cc,cpp,cxx,mm}; do
                if [ -f "$source" ]; then echo "$source"; fi
            done
        done
    } | sort -u >"$list"
fi

if [ ! -s "$list" ]; then
    echo "check-standalone: no C, C++ or Objective-C++ source changed"
    exit 0
fi

# Configures a tree once, or brings it up to date: ninja regenerates it only when a CMake file
# or the sources of a globbed folder changed. Configuring writes every generated file that a
# committed source includes (the Objective-C include shim); the sources generated at build time
# are not committed, so no build step is needed.
configure() {
    local dir="$1"; shift
    local log="$dir/check-standalone-configure.log"
    mkdir -p "$dir"
    if [ -f "$dir/build.ninja" ] && [ -f "$dir/compile_commands.json" ]; then
        ninja -C "$dir" build.ninja >"$log" 2>&1 && return 0
    else
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCALVORA_UNITY=OFF -DCALVORA_PCH=OFF -DCALVORA_SANITIZE=OFF \
            -DCALVORA_CCACHE=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$log" 2>&1 && return 0
    fi
    cat "$log" >&2
    echo "check-standalone: configuring $dir failed" >&2
    exit 1
}

# The tree without unity batches, with tests, benchmarks, examples and api/ (api/ whenever its
# toolchain is found). No precompiled headers (they would hide a missing GoogleTest include),
# no sanitizers and no ccache (neither matters to a syntax check).
configure "$build_dir" -DCALVORA_BUILD_TESTS=ON -DCALVORA_BUILD_BENCH=ON -DCALVORA_BUILD_API=ON
databases=("$build_dir/compile_commands.json")

# The fuzz targets are compiled by clang only, in a tree of their own, configured when one of
# their sources is to be checked.
fuzz_dir="$build_dir-fuzz"
if grep -q '^fuzz/' "$list"; then
    if command -v clang++-14 >/dev/null && command -v clang-14 >/dev/null; then
        configure "$fuzz_dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
            -DCALVORA_BUILD_FUZZ=ON -DCALVORA_BUILD_TESTS=OFF -DCALVORA_BUILD_BENCH=OFF -DCALVORA_BUILD_API=OFF
        databases+=("$fuzz_dir/compile_commands.json")
    else
        echo "check-standalone: clang++-14 not found, the fuzz targets' sources are not checked" >&2
    fi
fi

python3 - "$root" "$list" "$jobs" "${databases[@]}" <<'EOF'
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

root, listing, jobs, databases = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
with open(listing) as f:
    wanted = [line.strip() for line in f if line.strip()]

# Output, dependency-file and compile-only options come out; -fsyntax-only goes in.
drop_with_value = {"-o", "-MF", "-MT", "-MQ"}
drop_alone = {"-c", "-MD", "-MMD"}

commands = {}   # source -> distinct commands (a source of several targets may have several)
for database in databases:
    with open(database) as f:
        entries = json.load(f)
    known = set(commands)   # a later tree only adds the sources that the earlier ones lack
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if source in known:
            continue
        words = entry.get("arguments") or shlex.split(entry["command"])
        argv, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in drop_with_value:
                skip = True
            elif word not in drop_alone:
                argv.append(word)
        argv.insert(1, "-fsyntax-only")
        commands.setdefault(source, [])
        if (entry["directory"], argv) not in commands[source]:
            commands[source].append((entry["directory"], argv))

work, unknown = [], []
for name in wanted:
    source = os.path.join(root, name)
    if source in commands:
        work.extend((name, directory, argv) for directory, argv in commands[source])
    else:
        unknown.append(name)

first_error = re.compile(r"(^|: )(fatal )?error: ")

def first_errors(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if first_error.search(line):
            start = i
            while start > 0 and re.match(r"^(In file included from | +from |In function|.*: In )", lines[start - 1]):
                start -= 1
            return lines[start:i + 12]
    return lines[:12]

def check(job):
    name, directory, argv = job
    done = subprocess.run(argv, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return name, done.returncode, done.stdout

failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for future in concurrent.futures.as_completed([pool.submit(check, job) for job in work]):
        name, status, output = future.result()
        if status != 0:
            failed.append(name)
            print(f"FAILED {name}")
            for line in first_errors(output):
                print(f"    {line}")
            sys.stdout.flush()

if unknown:
    print(f"not compiled by this configuration, not checked ({len(unknown)}):")
    for name in unknown:
        print(f"    {name}")
print(f"check-standalone: {len(work)} compiles of {len(wanted) - len(unknown)} sources, {len(set(failed))} failed")
sys.exit(1 if failed else 0)
EOF
