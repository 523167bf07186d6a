#!/usr/bin/env python3
"""The help text's reading into manual pages and completions, on small help texts."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(sys.argv.pop(1), "packaging"))
import helpdoc  # noqa: E402

HELP = """usage: tool [OPTIONS] FILE
       tool /config   the settings

Does things. Options:
  --alpha N                the first
  --beta FILE.png          the second, whose text goes on
    over a second line
  -h, --help               this text

Exit codes: 0 done, 1 a failure,
2 a wrong command line.
"""

VELLC = """usage: vellc COMMAND [ARGS...]

Reads the data.

commands:
  pack DIR -o ARCHIVE [--format 0|100|101|102] [--append-to EXE]
  qil to-png FILE -o DIR [--key N]    write each frame
  qil info FILE [--key N]             describe
  expr run "TEXT" [--var NAME=KIND:VALUE]   compile and run: print

Exit codes: 0 done.
"""


class Parse(unittest.TestCase):
    def test_sections(self):
        usage, paragraphs, items, exit_status = helpdoc.parse(HELP)
        self.assertEqual(usage, [("tool [OPTIONS] FILE", ""), ("tool /config", "the settings")])
        self.assertEqual(paragraphs, ["Does things. Options:"])
        self.assertEqual(items, [["--alpha N", "the first"],
                                 ["--beta FILE.png", "the second, whose text goes on over a second line"],
                                 ["-h, --help", "this text"]])
        self.assertEqual(exit_status, ["0 done, 1 a failure, 2 a wrong command line."])

    def test_commands(self):
        cmds = helpdoc.commands_of(VELLC)
        self.assertEqual([(w, o) for w, o, _ in cmds], [
            (["pack"], ["-o", "--format", "--append-to"]),
            (["qil", "to-png"], ["-o", "--key"]),
            (["qil", "info"], ["--key"]),
            (["expr", "run"], ["--var"]),
        ])
        self.assertEqual(helpdoc.groups_of(cmds), (["pack", "qil", "expr"], {"qil": ["to-png", "info"], "expr": ["run"]}))


class Roff(unittest.TestCase):
    def test_text(self):
        for text, want in [
            ("a-b", "a\\-b"),
            (".hidden request", "\\&.hidden request"),
            ("'quote", "\\&'quote"),
            ("back\\slash", "back\\eslash"),
            ("日本語", "日本語"),
        ]:
            self.assertEqual(helpdoc.roff_text(text), want, text)

    def test_terms(self):
        for term, want in [
            ("--alpha N", "\\fB\\-\\-alpha\\fR \\fIN\\fR"),
            ("qil to-png FILE", "\\fBqil\\fR \\fBto\\-png\\fR \\fIFILE\\fR"),
            ("VellPlayer /config", "\\fBVellPlayer\\fR \\fB/config\\fR"),
            ("TEXT|@FILE", "\\fITEXT\\fR|\\fI@FILE\\fR"),
        ]:
            self.assertEqual(helpdoc.roff_term(term, "VellPlayer"), want, term)

    def test_page_renders_without_warnings(self):
        page = helpdoc.man_page("tool", "does things", HELP)
        for section in (".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH EXIT STATUS"):
            self.assertIn(section, page)
        try:
            out = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page.encode(),
                                 stderr=subprocess.PIPE, check=False)
        except FileNotFoundError:
            self.skipTest("groff is not installed")
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stderr.decode(), "")


class Completions(unittest.TestCase):
    def complete(self, script, *words):
        with tempfile.NamedTemporaryFile("w", suffix=".bash", delete=False) as f:
            f.write(script)
        try:
            out = subprocess.run(["bash", "-c", 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); '
                                  '_vellc; printf "%s\\n" "${COMPREPLY[@]}"', "_", f.name, *words],
                                 stdout=subprocess.PIPE, check=True)
        finally:
            os.unlink(f.name)
        return sorted(w for w in out.stdout.decode().split("\n") if w)

    def test_bash(self):
        script = helpdoc.bash_completion(VELLC)
        for words, want in [
            (("vellc", ""), ["expr", "help", "pack", "qil"]),
            (("vellc", "q"), ["qil"]),
            (("vellc", "qil", ""), ["info", "to-png"]),
            (("vellc", "qil", "info", "x", "-"), ["--help", "--key"]),
            (("vellc", "pack", "d", "--f"), ["--format"]),
            (("vellc", "pack", "d", "x"), []),
        ]:
            self.assertEqual(self.complete(script, *words), want, words)

    def test_zsh_descriptions_escape_colons_and_quotes(self):
        script = helpdoc.zsh_completion(VELLC)
        self.assertTrue(script.startswith("#compdef vellc\n"))
        self.assertIn("'run:\"TEXT\" [--var NAME=KIND\\:VALUE]  compile and run\\: print'", script)
        self.assertIn("'pack:DIR -o ARCHIVE [--format 0|100|101|102] [--append-to EXE]'", script)


if __name__ == "__main__":
    unittest.main()
