#!/usr/bin/env python3
"""Turns a program's --help text into its manual page, and vellc's into shell completions.

The help text is the only source: the manual and the completions are made from it at build
time, so they say what the program itself says.

  helpdoc.py man NAME SUMMARY OUT -- PROGRAM ARGS...   (the manual page, section 1)
  helpdoc.py bash OUT -- PROGRAM ARGS...               (bash completion of vellc's commands)
  helpdoc.py zsh OUT -- PROGRAM ARGS...                (zsh completion of vellc's commands)
"""
import os
import re
import subprocess
import sys

# A listed item: two spaces, the term, then two or more spaces and its description.
ITEM = re.compile(r"^  (\S.*?)(?: {2,}(\S.*))?$")
WORD = re.compile(r"^[a-z][a-z0-9-]*$")
OPTION = re.compile(r"^--?[a-zA-Z][a-zA-Z0-9-]*$")


def run_help(argv):
    # A sanitizer build's report of what a library keeps at exit is no failure of --help.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, env=env)
    if out.returncode != 0:
        sys.exit("helpdoc: %s exited %d" % (" ".join(argv), out.returncode))
    return out.stdout.decode("utf-8")


def parse(text):
    """Usage lines, description paragraphs, listed items (term, description), exit status."""
    usage, paragraphs, items, exit_status = [], [], [], []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        lines = block.split("\n")
        if lines[0].startswith("usage:"):
            for line in lines:
                line = re.sub(r"^usage:", "", line).strip()
                if line:
                    m = re.match(r"^(.*?)(?: {2,}(\S.*))?$", line)
                    usage.append((m.group(1), m.group(2) or ""))
            continue
        if lines[0].startswith("Exit codes:"):
            exit_status.append(" ".join(l.strip() for l in lines)[len("Exit codes:"):].strip())
            continue
        prose = []
        for line in lines:
            m = ITEM.match(line)
            if m:
                items.append([m.group(1), m.group(2) or ""])
            elif line.startswith("    ") and items:
                items[-1][1] = (items[-1][1] + " " + line.strip()).strip()
            elif line.strip() not in ("commands:", "options:"):
                prose.append(line.strip())
        if prose:
            paragraphs.append(" ".join(prose))
    return usage, paragraphs, items, exit_status


def roff_text(s):
    s = s.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + s if s[:1] in (".", "'") else s


def roff_term(term, name=""):
    """The program, options and command words bold, placeholders (upper case) italic."""
    out = []
    for tok in re.split(r"([A-Za-z0-9_.@:/-]+)", term):
        if not tok:
            continue
        text = roff_text(tok)
        if tok == name or tok.startswith("-") or WORD.match(tok) or tok.startswith("/"):
            out.append("\\fB" + text + "\\fR")
        elif re.search(r"[A-Z]", tok):
            out.append("\\fI" + text + "\\fR")
        else:
            out.append(text)
    return "".join(out)


def man_page(name, summary, text):
    usage, paragraphs, items, exit_status = parse(text)
    version = os.environ.get("VELL_VERSION", "")
    # Options and file names are not hyphenated, nor lines stretched around them.
    out = ['.TH %s 1 "" "Vell %s" "User Commands"' % (name.upper(), version), ".nh", ".ad l",
           ".SH NAME", "%s \\- %s" % (roff_text(name), roff_text(summary)), ".SH SYNOPSIS"]
    for i, (line, note) in enumerate(usage):
        if i:
            out.append(".br")
        out.append(roff_term(line, name) + (" \\(em " + roff_text(note) if note else ""))
    if paragraphs:
        out.append(".SH DESCRIPTION")
        for i, p in enumerate(paragraphs):
            if i:
                out.append(".PP")
            out.append(roff_text(p))
    options = [it for it in items if it[0].startswith("-")]
    commands = [it for it in items if not it[0].startswith("-")]
    for title, group in (("COMMANDS", commands), ("OPTIONS", options)):
        if group:
            out.append(".SH " + title)
            for term, desc in group:
                out += [".TP", roff_term(term)]
                if desc:
                    out.append(roff_text(desc))
    if exit_status:
        out += [".SH EXIT STATUS", roff_text(exit_status[0])]
    return "\n".join(out) + "\n"


def commands_of(text):
    """vellc's commands: [(words, options, usage)] in the order of the help text."""
    result = []
    for term, desc in parse(text)[2]:
        toks = term.split()
        words = []
        for t in toks:
            if not WORD.match(t):
                break
            words.append(t)
        if not words:
            continue
        opts = []
        for t in re.findall(r"[^\s\[\]|]+", term):
            if OPTION.match(t) and t not in opts:
                opts.append(t)
        usage = " ".join(toks[len(words):])
        result.append((words, opts, (usage + ("  " + desc if desc else "")).strip()))
    return result


def groups_of(cmds):
    firsts, subs = [], {}
    for words, _, _ in cmds:
        if words[0] not in firsts:
            firsts.append(words[0])
        if len(words) > 1:
            subs.setdefault(words[0], []).append(words[1])
    return firsts, subs


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def bash_completion(text):
    cmds = commands_of(text)
    firsts, subs = groups_of(cmds)
    out = ["# bash completion for vellc: its commands, their subcommands and options; file names",
           "# otherwise. Made from `vellc help` when vellc is built.",
           "_vellc() {",
           '  local cur=${COMP_WORDS[COMP_CWORD]}',
           "  if (( COMP_CWORD == 1 )); then",
           '    COMPREPLY=( $(compgen -W %s -- "$cur") )' % sh_quote(" ".join(["help"] + firsts)),
           "    return",
           "  fi",
           '  local cmd=${COMP_WORDS[1]}',
           '  case $cmd in']
    for g, words in subs.items():
        out += ["    %s)" % g,
                "      if (( COMP_CWORD == 2 )); then",
                '        COMPREPLY=( $(compgen -W %s -- "$cur") )' % sh_quote(" ".join(words)),
                "        return",
                "      fi",
                '      cmd="$cmd ${COMP_WORDS[2]}" ;;']
    out += ["  esac",
            '  local opts="--help"',
            '  case $cmd in']
    for words, opts, _ in cmds:
        if opts:
            out.append('    %s) opts="$opts %s" ;;' % (sh_quote(" ".join(words)), " ".join(opts)))
    out += ["  esac",
            '  if [[ $cur == -* ]]; then',
            '    COMPREPLY=( $(compgen -W "$opts" -- "$cur") )',
            "  fi",
            "}",
            "complete -o default -F _vellc vellc",
            ""]
    return "\n".join(out)


def zsh_spec(word, desc):
    return sh_quote(word + ":" + desc.replace("\\", "\\\\").replace(":", "\\:"))


def zsh_completion(text):
    cmds = commands_of(text)
    firsts, subs = groups_of(cmds)
    first_desc = {}
    for words, _, usage in cmds:
        if len(words) == 1:
            first_desc[words[0]] = usage
    out = ["#compdef vellc",
           "# zsh completion for vellc: its commands, their subcommands and options; file names",
           "# otherwise. Made from `vellc help` when vellc is built.",
           "_vellc() {",
           "  local -a cmds opts",
           "  if (( CURRENT == 2 )); then",
           "    cmds=(",
           "      " + zsh_spec("help", "the commands")]
    for f in firsts:
        desc = first_desc.get(f) or ", ".join(subs.get(f, []))
        out.append("      " + zsh_spec(f, desc))
    out += ["    )",
            "    _describe -t commands 'vellc command' cmds",
            "    return",
            "  fi",
            '  local cmd=$words[2]',
            '  case $cmd in']
    for g, sub in subs.items():
        specs = []
        for words, _, usage in cmds:
            if words[0] == g and len(words) > 1:
                specs.append(zsh_spec(words[1], usage))
        out += ["    %s)" % g,
                "      if (( CURRENT == 3 )); then",
                "        cmds=(%s)" % " ".join(specs),
                "        _describe -t commands %s cmds" % sh_quote("vellc " + g),
                "        return",
                "      fi",
                '      cmd="$cmd $words[3]" ;;']
    out += ["  esac",
            "  opts=(--help)",
            '  case $cmd in']
    for words, opts, _ in cmds:
        if opts:
            out.append("    %s) opts+=(%s) ;;" % (sh_quote(" ".join(words)), " ".join(opts)))
    out += ["  esac",
            '  if [[ $PREFIX == -* ]]; then',
            "    compadd -- $opts",
            "  else",
            "    _files",
            "  fi",
            "}",
            '_vellc "$@"',
            ""]
    return "\n".join(out)


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    sep = argv.index("--")
    args, program = argv[1:sep], argv[sep + 1:]
    if not args or not program:
        sys.exit(__doc__)
    text = run_help(program)
    if args[0] == "man" and len(args) == 4:
        write_atomic(args[3], man_page(args[1], args[2], text))
    elif args[0] == "bash" and len(args) == 2:
        write_atomic(args[1], bash_completion(text))
    elif args[0] == "zsh" and len(args) == 2:
        write_atomic(args[1], zsh_completion(text))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
