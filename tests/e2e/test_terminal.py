"""What a person at a terminal sees beyond the scripted contract: the key hint
under the check boxes when standard input is a terminal, and the progress
line redrawn on standard error when that is a terminal. Through pipes, the
output stays exactly the contract's."""

import os
import pty
import re
import subprocess
import termios
import threading
import unittest

from kvinstall import (BOX_CAPTIONS, PUBLISHED, RUN_TIMEOUT, START_PROMPT, WINE,
                       InstallationTest, split_lines)
import samples

SLOW_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "servers",
                           "slow_update_server.py")
HINT = "(ш, б, с — отметить или снять флажок; Enter — начать)"
ERASE_LINE = "\x1b[K"
# What Wine itself writes to the Unix standard error, past the program's
# handles and wherever the terminal's line stands (such as that it cannot
# read a volume's label from its device): no part of the program's output,
# and never seen on Windows.
WINE_NOTICE = re.compile(r"wine: [^\r\n]*(\r?\n)?")
# Wine's console draws what the program writes on the terminal, hiding the
# cursor around each drawing, where a Windows console shows the program's
# own sequences.
WINE_CURSOR = re.compile(r"\x1b\[\?25[lh]")


class Terminal:
    """A pseudo-terminal whose far side the program gets; what the program
    writes to it is collected until the program closes it."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        if WINE:
            # Wine's console reads the terminal raw once it has started; keys
            # typed before that must not be turned into line feeds by the
            # line discipline, which a Windows console never sees.
            attributes = termios.tcgetattr(self.slave)
            attributes[0] &= ~termios.ICRNL
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.output = b""
        self._reader = threading.Thread(target=self._read, daemon=True)

    def start_reading(self):
        os.close(self.slave)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the program closed its side
                break
            if not chunk:
                break
            self.output += chunk

    def type(self, text):
        os.write(self.master, text.encode("utf-8"))

    def close(self):
        self._reader.join(timeout=10)
        os.close(self.master)


def run_with(installation, args, stdin, stderr, answers=""):
    """kvupdate with its standard input and error each a Terminal or a pipe;
    gives (exit status, standard output, standard error as text)."""
    process = subprocess.Popen(
        installation.command(args),
        stdin=stdin.slave if stdin else subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=stderr.slave if stderr else subprocess.PIPE,
        env=installation.environment(), cwd=installation.root)
    for terminal in {stdin, stderr} - {None}:
        terminal.start_reading()
    if stdin:
        stdin.type(answers)
    else:
        process.stdin.write(answers.encode("utf-8"))
        process.stdin.close()
        process.stdin = None  # written and closed: nothing left for communicate()
    try:
        out, err = process.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        raise
    for terminal in {stdin, stderr} - {None}:
        terminal.close()
    error_text = stderr.output.decode("utf-8", "replace") if stderr else err.decode("utf-8")
    if WINE:
        error_text = WINE_NOTICE.sub("", error_text)
        if stderr:
            error_text = WINE_CURSOR.sub("", error_text)
    return process.returncode, out.decode("utf-8", "replace"), error_text


class KeyHint(InstallationTest):
    def test_hint_under_the_boxes_only_when_a_person_types(self):
        for typed in (True, False):
            with self.subTest(terminal=typed):
                installation = self.make_installation()
                terminal = Terminal() if typed else None
                # Enter starts the run; the rest answers what may follow. A
                # terminal's Enter key sends a carriage return, which the line
                # discipline turns into a line's end here and a Windows console
                # reads as Enter.
                enter = "\r" if typed else "\n"
                status, out, _ = run_with(installation, ["/No_Inet"], terminal, None,
                                          answers=enter * 8)
                self.assertEqual(status, 0, out)
                lines = split_lines(out)
                boxes_end = lines.index("[ ]" + BOX_CAPTIONS[2]) + 1
                expected = [HINT, START_PROMPT] if typed else [START_PROMPT]
                self.assertEqual(lines[boxes_end:boxes_end + len(expected)], expected, out)
                self.assertEqual(HINT in lines, typed, out)


class ProgressLine(InstallationTest):
    def make_slow_package(self):
        server = self.make_server(script=SLOW_SERVER, options=("--rate", "262144"))
        samples.write_zip(os.path.join(server.root, "main", "templates.zip"),
                          {"blank.dot": os.urandom(700000)}, PUBLISHED)
        return server

    def assert_only_the_modules_failed(self, status, output):
        # The server offers only the package: the modules' downloads fail,
        # so the run ends incomplete.
        self.assertEqual(status, 2, output)

    def test_transfer_and_extraction_redraw_one_line_on_a_terminal(self):
        server = self.make_slow_package()
        installation = self.make_installation(server_address=server.address)
        terminal = Terminal()
        status, out, err = run_with(installation, ["/Silent", "/UpdTempl"], None, terminal)
        self.assert_only_the_modules_failed(status, out + err)
        self.assertTrue(os.path.exists(os.path.join(installation.data, "Шаблоны", "blank.dot")))
        # Each drawing goes back to the line's start and erases what is left
        # of the one before; the line is cleared at the end of each work.
        drawings = [piece for piece in err.split("\r") if piece]
        self.assertTrue(drawings, repr(err))
        for piece in drawings:
            self.assertTrue(piece.endswith(ERASE_LINE), repr(piece))
        texts = [piece[:-len(ERASE_LINE)] for piece in drawings]
        self.assertEqual(texts[-1], "", "cleared at the end: " + repr(err))
        shown = [text for text in texts if text]
        self.assertIn("templates.zip: 683,6 КБ из 683,6 КБ", " ".join(shown), shown)
        # The transfer shows its way there, with its speed.
        halfway = [text for text in shown
                   if text.startswith("templates.zip: ") and not text.startswith(
                       "templates.zip: 683,6 КБ из")]
        self.assertTrue(any(" из " in text and "/с" in text for text in halfway), shown)
        self.assertEqual(err.count("\n"), 0, repr(err))

    def test_nothing_on_standard_error_through_a_pipe(self):
        server = self.make_slow_package()
        installation = self.make_installation(server_address=server.address)
        status, out, err = run_with(installation, ["/Silent", "/UpdTempl"], None, None)
        self.assert_only_the_modules_failed(status, out + err)
        self.assertTrue(os.path.exists(os.path.join(installation.data, "Шаблоны", "blank.dot")))
        self.assertEqual(err, "")
        self.assertNotIn("\r", out)
        self.assertNotIn(ERASE_LINE, out)


if __name__ == "__main__":
    unittest.main()
