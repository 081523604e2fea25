#!/usr/bin/env python3
"""Runs every `console` block of the README and compares what it prints with what the README shows.

All blocks run in order in one bash session, in a new empty folder, with TOOL_DIR first on the
PATH; lines starting with "$ " are commands, the lines up to the next command are their output
(standard output and standard error together). Normalisations, applied to both sides:
  - a demo's temporary folder, tarn-package-demo.XXXXXX, is compared without its random suffix.

Usage: readme_test.py README TOOL_DIR [--update]
With --update the outputs that differ are replaced in the README by what the commands print now
(review the diff before committing it).
"""

import difflib
import os
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```console\n(.*?)^```", re.S | re.M)
NORMALISATIONS = [(re.compile(r"tarn-package-demo\.[A-Za-z0-9]{6}"), "tarn-package-demo.XXXXXX")]
SEPARATOR = "\x1e"


def normalised(text):
    for pattern, replacement in NORMALISATIONS:
        text = pattern.sub(replacement, text)
    return text


def steps(readme):
    """(line number of the command, command, shown output, span of the output in the README)."""
    found = []
    for block in BLOCK.finditer(readme):
        offset = block.start(1)
        for line in block.group(1).splitlines(keepends=True):
            number = readme.count("\n", 0, offset) + 1
            if line.startswith("$ "):
                found.append([number, line[2:].rstrip("\n"), "", (offset + len(line),) * 2])
            elif found:
                found[-1][2] += line
                found[-1][3] = (found[-1][3][0], offset + len(line))
            offset += len(line)
    return found


def run_all(commands, tool_dir):
    """Runs the commands in one bash session; returns each one's output."""
    script = ["exec 2>&1"]
    for command in commands:
        # The separator is printed after each command, keeping its status for a following `$?`.
        script += [command, f"status=$?; printf '{SEPARATOR}'; (exit $status)"]
    with tempfile.TemporaryDirectory(prefix="readme.") as folder:
        # The script is a file outside the folder, and commands read an empty standard input.
        with tempfile.NamedTemporaryFile("w", suffix=".sh") as file:
            file.write("\n".join(script) + "\n")
            file.flush()
            env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ["PATH"], TMPDIR="/tmp",
                       LC_ALL="C")
            result = subprocess.run(["bash", "--noprofile", "--norc", file.name], stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, cwd=folder, env=env, timeout=600)
    return result.stdout.split(SEPARATOR)[: len(commands)]


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--update"):
        sys.exit(__doc__)
    path, tool_dir = argv[1], os.path.abspath(argv[2])
    readme = open(path, encoding="utf-8").read()
    found = steps(readme)
    if not found:
        sys.exit(f"{path}: no console blocks")
    outputs = run_all([command for _, command, _, _ in found], tool_dir)
    failures = 0
    for (line, command, shown, _), actual in zip(found, outputs):
        if normalised(shown) != normalised(actual):
            failures += 1
            print(f"{path}:{line}: $ {command}")
            sys.stdout.writelines(difflib.unified_diff(shown.splitlines(True), actual.splitlines(True),
                                                       "README", "actual"))
            print()
    if len(argv) == 4:
        for (_, _, shown, (start, end)), actual in reversed(list(zip(found, outputs))):
            if normalised(shown) != normalised(actual):
                readme = readme[:start] + actual + readme[end:]
        open(path, "w", encoding="utf-8").write(readme)
        return 0
    print(f"{len(found)} commands of {path} run, {failures} differ from what it shows")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
