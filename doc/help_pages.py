#!/usr/bin/env python3
"""Builds the manual page's command section and the bash completion from the tool's own --help.

Both are generated from what the built tool prints, so they list exactly the commands and
options it has. The help is read in its layout: a summary and a "Usage:" line, then sections
("Options:", "Positionals:", "Subcommands:") of entries indented by two spaces, each a term (names,
then type words in capitals) and a description, on the same line or on indented lines below.
Usage:
    help_pages.py TOOL man OUTPUT                 help2man include file with a [COMMANDS] section
    help_pages.py TOOL completion TEMPLATE OUTPUT  the completion script, from its template
"""

import re
import subprocess
import sys
from dataclasses import dataclass, field

# The words of an option's term that follow its names: a type with an optional check and default
# ("TEXT:{json,text}=text", "UINT:UINT32", "TEXT=-"), REQUIRED, "..." and "Needs: --profiled".
TYPE_WORD = re.compile(r"^[A-Z][A-Z0-9_]*(:\S*)?(=\S*)?$")
CHOICES = re.compile(r":\{([^}]*)\}")


@dataclass
class Entry:
    names: list        # "-o", "--output" for an option; the one name of a positional
    words: list        # what the term says after the names
    description: str

    @property
    def takes_value(self):
        return bool(self.words) and TYPE_WORD.match(self.words[0]) is not None

    @property
    def choices(self):
        found = CHOICES.search(self.words[0]) if self.words else None
        return found.group(1).split(",") if found else []


@dataclass
class Command:
    name: str
    summary: str
    usage: str
    positionals: list = field(default_factory=list)
    options: list = field(default_factory=list)


def help_text(tool, *arguments):
    return subprocess.run([tool, *arguments, "--help"], check=True, capture_output=True, text=True).stdout


def sections(text):
    """The help's first lines (summary, usage) and its "Name:" sections of two-space entries."""
    head, parts, current = [], {}, None
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            current = parts.setdefault(line[:-1], [])
        elif current is None:
            head.append(line)
        elif line.strip():
            current.append(line)
    return head, parts


def entries(lines):
    found = []
    for line in lines:
        if re.match(r"^  \S", line):
            words = line.split()
            names = words[0].split(",")
            rest = words[1:]
            term = []
            while rest and (TYPE_WORD.match(rest[0]) or rest[0] in ("REQUIRED", "...")
                            or rest[0].endswith(":") and rest[0][0].isupper()):
                term.append(rest.pop(0))
                if term[-1].endswith(":") and rest:  # "Needs: --profiled"
                    term.append(rest.pop(0))
            found.append(Entry(names, term, " ".join(rest)))
        elif found:
            found[-1].description = (found[-1].description + " " + line.strip()).strip()
    return found


def commands(tool):
    _, top = sections(help_text(tool))
    if not top.get("Subcommands"):
        sys.exit(f"{tool} --help lists no Subcommands: section; help_pages.py needs to learn its layout")
    result = []
    for entry in entries(top.get("Subcommands", [])):
        head, parts = sections(help_text(tool, entry.names[0]))
        usage = next((line for line in head if line.startswith("Usage:")), "")
        result.append(Command(entry.names[0], entry.description, usage.removeprefix("Usage:").strip(),
                              entries(parts.get("Positionals", [])), entries(parts.get("Options", []))))
    return entries(top.get("Options", [])), result


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def man_include(tool):
    _, found = commands(tool)
    lines = ["[COMMANDS]"]
    for command in found:
        lines += [".SS " + roff(command.name), roff(command.summary) + ".", ".PP",
                  "\\fBUsage:\\fR " + roff(command.usage)]
        for entry in command.positionals + command.options:
            term = "\\fB" + roff(", ".join(entry.names)) + "\\fR"
            if entry.words:
                term += " " + roff(" ".join(entry.words))
            lines += [".TP", term, roff(entry.description)]
    return "\n".join(lines) + "\n"


def value_rule(entry):
    """What the completion offers after an option that takes a value: its names, no number, or a file."""
    if entry.choices:
        return "mapfile -t COMPREPLY < <(compgen -W '" + " ".join(entry.choices) + "' -- \"$current\")"
    if entry.words[0].startswith("UINT"):
        return "COMPREPLY=()"
    return "mapfile -t COMPREPLY < <(compgen -f -- \"$current\")"


def completion(tool, template):
    global_options, found = commands(tool)
    scoped = [("*", entry) for entry in global_options]
    scoped += [(command.name, entry) for command in found for entry in command.options]
    value_cases = []
    for scope, entry in scoped:
        if entry.takes_value:
            patterns = "|".join(f"{scope}:{name}" for name in entry.names)
            value_cases.append(f"    {patterns}) {value_rule(entry)}; return ;;")
    option_cases = [f"    {command.name}) options='{' '.join(n for e in command.options for n in e.names)}' ;;"
                    for command in found]
    value_names = sorted({name for _, entry in scoped if entry.takes_value for name in entry.names})
    text = open(template, encoding="utf-8").read()
    return (text.replace("@COMMANDS@", " ".join(command.name for command in found))
            .replace("@GLOBAL_OPTIONS@", " ".join(name for entry in global_options for name in entry.names))
            .replace("@VALUE_OPTIONS@", "|".join(value_names))
            .replace("@OPTION_VALUES@", "\n".join(value_cases))
            .replace("@COMMAND_OPTIONS@", "\n".join(option_cases)))


def main(argv):
    if len(argv) == 4 and argv[2] == "man":
        text = man_include(argv[1])
    elif len(argv) == 5 and argv[2] == "completion":
        text = completion(argv[1], argv[3])
    else:
        sys.exit(__doc__)
    with open(argv[-1], "w", encoding="utf-8") as output:
        output.write(text)


if __name__ == "__main__":
    main(sys.argv)
