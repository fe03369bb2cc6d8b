#!/usr/bin/env python3
"""Runs the README's two sample commands as a user would and checks what they print.

    check_readme_samples.py CHECKOUT FOLDER JOBS

From the checkout, `bash scripts/sample.sh --out FOLDER/file` and `bash scripts/sample.sh --live
--out FOLDER/live` (the script builds its own release tree in build/sample, with JOBS jobs unless
CALVORA_JOBS is set). Each must end with status 0 and print the lines of its listing in the
README: the same lines in the same order, where only numbers (temperatures, ids, counts,
positions) may differ and the README's folder stands for the one given with --out. A "..." line
of a listing stands for any number of lines like the line above it.

On standard error a run prints only what the script says of a build ("sample.sh: ..." lines)
and the build's progress ("[n/N] ..." lines); when the checkout had no library in build/sample,
the first run must say that it builds the library and show the build's progress. The file
command, run once more at the end, builds nothing and prints nothing on standard error.
"""
import os
import re
import shutil
import subprocess
import sys

# The README's command lines, as it shows them (indented as code).
COMMANDS = {'file': ['bash', 'scripts/sample.sh'], 'live': ['bash', 'scripts/sample.sh', '--live']}
# The folders that the README's listings show, made by the programs under the temporary folder.
README_FOLDER = re.compile(r'/tmp/calvora-(?:live-)?sample-[A-Za-z0-9]+')
NUMBER = re.compile(r'[0-9]+(?:\.[0-9]+)?')
NUMBER_PATTERN = r'-?[0-9]+(?:\.[0-9]+)?'
# A whole build of the library in release, cold, on a loaded machine.
RUN_TIMEOUT = 3000

failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)


def listing_after(lines, command):
    """The first indented block after the command's own indented line, without its indentation."""
    try:
        start = lines.index('    ' + ' '.join(command))
    except ValueError:
        failures.append('the README shows no command %r' % ' '.join(command))
        return []
    index = start + 1
    while index < len(lines) and not lines[index].startswith('    '):
        index += 1
    block = []
    while index < len(lines) and (lines[index].startswith('    ') or not lines[index].strip()):
        if lines[index].strip():
            block.append(lines[index][4:])
        elif block and index + 1 < len(lines) and not lines[index + 1].startswith('    '):
            break
        index += 1
    return block


def line_pattern(text, folder):
    """A listing line as a pattern: numbers free, the README's folder replaced by the given one."""
    parts = []
    position = 0
    for found in README_FOLDER.finditer(text):
        parts.append(numbers_free(text[position:found.start()]))
        parts.append(re.escape(folder))
        position = found.end()
    parts.append(numbers_free(text[position:]))
    return re.compile('^' + ''.join(parts) + '$')


def numbers_free(text):
    pieces = []
    position = 0
    for found in NUMBER.finditer(text):
        start = found.start()
        if start > 0 and text[start - 1] == '-':
            start -= 1
        pieces.append(re.escape(text[position:start]))
        pieces.append(NUMBER_PATTERN)
        position = found.end()
    pieces.append(re.escape(text[position:]))
    return ''.join(pieces)


def compare(name, listing, printed, folder):
    """The printed lines against the listing, in order; "..." stands for any number of lines
    like the line above it, and as few as let the rest of the listing match."""
    patterns = []
    for text in listing:
        if text.strip() == '...':
            if patterns:
                patterns.append(('more', patterns[-1][1], patterns[-1][2]))
            continue
        patterns.append(('one', line_pattern(text, folder), text))

    furthest = [0, None]  # the deepest line reached and the pattern it failed on

    def matches(p, i):
        if p == len(patterns):
            if i != len(printed) and i >= furthest[0]:
                furthest[:] = [i, None]
            return i == len(printed)
        kind, pattern, text = patterns[p]
        if kind == 'more':
            while True:
                if matches(p + 1, i):
                    return True
                if i >= len(printed) or not pattern.match(printed[i]):
                    return False
                i += 1
        if i < len(printed) and pattern.match(printed[i]):
            return matches(p + 1, i + 1)
        if i >= furthest[0]:
            furthest[:] = [i, text]
        return False

    if matches(0, 0):
        return
    line, text = furthest
    if text is None:
        failures.append('%s: lines after the README\'s listing: %r' % (name, printed[line:]))
    elif line >= len(printed):
        failures.append('%s: the output ends where the README shows %r' % (name, text))
    else:
        failures.append('%s: line %d is %r, where the README shows %r' % (name, line + 1, printed[line], text))


# What sample.sh may print on standard error while it builds.
BUILD_LINE = re.compile(r'^(sample\.sh: |\[[0-9]+/[0-9]+\] )')


def run_command(name, command, checkout, environment, listing, out):
    """Runs one README command and compares its lines; returns its standard error."""
    done = subprocess.run(command + ['--out', out], cwd=checkout, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    printed = done.stdout.decode('utf-8', 'replace').splitlines()
    errors = done.stderr.decode('utf-8', 'replace')
    others = [text for text in errors.splitlines() if not BUILD_LINE.match(text)]
    expect(done.returncode == 0 and not others,
           '%s: %s ended with status %d, standard error:\n%s' % (name, ' '.join(command), done.returncode, errors))
    compare(name, listing, printed, out)
    return errors


def main():
    checkout, folder, jobs = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(folder, ignore_errors=True)
    with open(os.path.join(checkout, 'README.md'), encoding='utf-8') as source:
        readme = source.read().splitlines()
    environment = dict(os.environ)
    environment.setdefault('CALVORA_JOBS', jobs)
    first_build = not os.path.exists(os.path.join(checkout, 'build', 'sample', 'libcalvora.so'))
    listings = {}
    for name, command in COMMANDS.items():
        listing = listings[name] = listing_after(readme, command)
        expect(len(listing) >= 5, '%s: the README\'s listing has %d lines' % (name, len(listing)))
        errors = run_command(name, command, checkout, environment, listing, os.path.join(folder, name))
        if first_build:
            first_build = False
            expect(re.search(r'^sample\.sh: the first run builds the library', errors, re.MULTILINE) and
                   re.search(r'^\[[0-9]+/[0-9]+\] ', errors, re.MULTILINE),
                   '%s: the first build does not say that it builds the library and show its progress:\n%s'
                   % (name, errors))
    errors = run_command('file again', COMMANDS['file'], checkout, environment, listings['file'],
                         os.path.join(folder, 'again'))
    expect(errors == '', 'file again: a run that builds nothing printed on standard error:\n%s' % errors)

    for failure in failures:
        print('FAILED:', failure)
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
