#!/usr/bin/env python3
"""Builds the manual page and the bash completion from the tool's own --help.

Both are generated from what the built tool prints, so they list exactly the commands and
options it has. The help is read in its layout: a summary and a "Usage:" line, then sections
("Options:", "Positionals:", "Subcommands:") of entries indented by two spaces, each a term (names,
then type words in capitals) and a description, on the same line or on indented lines below.
Usage:
    help_pages.py TOOL man TEMPLATE OUTPUT         the manual page, from its roff template
    help_pages.py TOOL completion TEMPLATE OUTPUT  the completion script, from its template
"""

import re
import subprocess
import sys
from dataclasses import dataclass, field

# The words of an option's term that follow its names: a type with an optional check and default
# ("TEXT:{json,text}=text", "UINT:UINT32", "TEXT=-"), REQUIRED, "..." and relations to other
# options ("Needs: --profiled", "Excludes: --tile --output").
TYPE_WORD = re.compile(r"^[A-Z][A-Z0-9_]*(:\S*)?(=\S*)?$")
CHOICES = re.compile(r":\{([^}]*)\}")
DEFAULT = re.compile(r"=(\S+)$")
# The type words of an option that takes a number, for which the completion offers nothing.
NUMBER_WORD = re.compile(r"^(UINT|N|PERCENT|FREQUENCY)\b|:(UINT|NONNEGATIVE)")
# The value an option takes, as the page names it, for the help's generic type words.
VALUE_NAMES = {"TEXT": "VALUE", "UINT": "N", "FLOAT": "NUMBER", "INT": "N"}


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
        found = CHOICES.search(self.words[0]) if self.takes_value else None
        return found.group(1).split(",") if found else []

    @property
    def default(self):
        found = DEFAULT.search(self.words[0]) if self.takes_value else None
        return found.group(1) if found else None

    @property
    def value_name(self):
        """The placeholder of the option's value: "FILE", "LIST", or "N" for a number."""
        name = self.words[0].split(":")[0].split("=")[0]
        return VALUE_NAMES.get(name, name)

    @property
    def required(self):
        return "REQUIRED" in self.words

    @property
    def relations(self):
        """("Needs", ["--profiled"]) and the like, from the term."""
        found, current = [], None
        for word in self.words:
            if word.endswith(":") and word[0].isupper():
                current = (word[:-1], [])
                found.append(current)
            elif current is not None and word.startswith("-"):
                current[1].append(word)
        return found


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
    """The entries of a section: the term is what comes before a gap of two spaces or more."""
    found = []
    for line in lines:
        if re.match(r"^  \S", line):
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            words = parts[0].split()
            description = parts[1] if len(parts) > 1 else ""
            found.append(Entry(words[0].split(","), words[1:], description.strip()))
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
    """Text as roff prints it: backslashes and hyphens escaped, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def sentence(text):
    text = text.strip()
    if not text:
        return text
    text = text[0].upper() + text[1:]
    return text if text.endswith(".") else text + "."


def entry_term(entry, positional):
    """The entry's names in bold (a positional's name in italics) and its value's placeholder."""
    if positional:
        return "\\fI" + roff(entry.names[0]) + "\\fR" + (" ..." if "..." in entry.words else "")
    term = ", ".join("\\fB" + roff(name) + "\\fR" for name in entry.names)
    if entry.takes_value:
        term += " \\fI" + roff(entry.value_name) + "\\fR"
    return term


def entry_text(entry):
    """The description, then what the help's term says: choices, default, needs and exclusions."""
    parts = [sentence(entry.description)]
    if entry.choices:
        parts.append("One of " + ", ".join("\\fB" + roff(c) + "\\fR" for c in entry.choices) + ".")
    if entry.default is not None and entry.default != "-":
        parts.append("Default: \\fB" + roff(entry.default) + "\\fR.")
    if entry.required and entry.names[0].startswith("-"):
        parts.append("Required.")
    for relation, names in entry.relations:
        verb = {"Needs": "Needs", "Excludes": "Not with"}.get(relation, relation)
        parts.append(verb + " " + " or ".join("\\fB" + roff(n) + "\\fR" for n in names) + ".")
    return " ".join(part for part in parts if part)


def entry_lines(entry, positional=False):
    return [".TP", entry_term(entry, positional), entry_text(entry)]


def usage_line(usage):
    """ "tarn-package report [OPTIONS] REPORT" with the program and command in bold."""
    words = usage.split()
    bold = [w for w in words[:2] if not w.startswith("[")]
    rest = words[len(bold):]
    return ".B " + roff(" ".join(bold)) + ("\n" + " ".join(roff(w) for w in rest) if rest else "")


def man_page(tool, template):
    global_options, found = commands(tool)
    options = []
    for entry in global_options:
        options += entry_lines(entry)
    sections = []
    for command in found:
        sections += [".SS " + roff(command.name), sentence(roff(command.summary)), ".PP", usage_line(command.usage)]
        for entry in command.positionals:
            sections += entry_lines(entry, positional=True)
        for entry in command.options:
            if entry.names != ["-h", "--help"]:
                sections += entry_lines(entry)
    version = help_version(tool)
    text = open(template, encoding="utf-8").read()
    return (text.replace("@VERSION@", roff(version))
            .replace("@OPTIONS@", "\n".join(options))
            .replace("@COMMANDS@", "\n".join(sections)))


def help_version(tool):
    words = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout.split()
    return words[-1] if words else ""


def value_rule(entry):
    """What the completion offers after an option that takes a value: its names, no number, or a file."""
    if entry.choices:
        return "mapfile -t COMPREPLY < <(compgen -W '" + " ".join(entry.choices) + "' -- \"$current\")"
    if NUMBER_WORD.search(entry.words[0]):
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
    if len(argv) == 5 and argv[2] == "man":
        text = man_page(argv[1], argv[3])
    elif len(argv) == 5 and argv[2] == "completion":
        text = completion(argv[1], argv[3])
    else:
        sys.exit(__doc__)
    with open(argv[-1], "w", encoding="utf-8") as output:
        output.write(text)


if __name__ == "__main__":
    main(sys.argv)
