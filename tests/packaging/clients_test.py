"""Runs one example front-end against the real clipcull on generated clips,
and against scripted record streams for what real clips cannot show: a
damaged header's NaN and Infinity, a batch cut short, records that arrive
while the batch still runs.

    clients_test.py CLIPCULL INTERPRETER CLIENT
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CLIPCULL, INTERPRETER, CLIENT = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRESS_LINE = re.compile(r"^clipcull: +(\d+\.\d)% (.*)$")


def setUpModule():
    global scratch
    scratch = tempfile.mkdtemp(prefix="clipcull-clients-")
    subprocess.run([os.path.join(HERE, "make_clips.sh"), scratch], check=True)
    # A name with a space, a non-ASCII letter and quotes, as cameras and
    # people name folders.
    shutil.copy(os.path.join(scratch, "still.mp4"),
                os.path.join(scratch, 'take 2 é "b".mp4'))


def tearDownModule():
    shutil.rmtree(scratch)


def client(*args, clipcull=CLIPCULL, json=True):
    return [INTERPRETER, CLIENT, "--clipcull", clipcull,
            *(["--json"] if json else []), *args]


def clip(index, name, path, segments, rejected, total, error=None):
    return {
        "index": index,
        "name": name,
        "file_path": path,
        "segments": [{"start_sec": s, "end_sec": e, "score": 1.0}
                     for s, e in segments],
        "approved": len(segments),
        "rejected_sec": rejected,
        "duracao_total": total,
        "error": error,
        "done": True,
    }


def fake_clipcull(name, records, exit_status=0, gate=None, stderr=""):
    """A stand-in that reads its input to the end, keeps it in NAME.input,
    and writes `records` with Windows line ends, each flushed; with `gate`
    it waits after the first record until that file exists."""
    path = os.path.join(scratch, name)
    with open(path, "w") as f:
        f.write("#!%s\n" % sys.executable)
        f.write(textwrap.dedent("""\
            import os, sys, time
            data = sys.stdin.buffer.read()
            with open(%r, "wb") as f:
                f.write(data)
            records = %r
            for n, r in enumerate(records):
                sys.stdout.buffer.write(r.encode() + b"\\r\\n")
                sys.stdout.flush()
                if n == 0 and %r:
                    for _ in range(6000):  # a minute at most
                        if os.path.exists(%r):
                            break
                        time.sleep(0.01)
                    else:
                        sys.exit(9)
            sys.stderr.write(%r)
            sys.exit(%d)
            """ % (path + ".input", records, gate is not None, gate, stderr,
                   exit_status)))
    os.chmod(path, 0o755)
    return path


class RealBatch(unittest.TestCase):

    def test_collects_every_clip_in_batch_order(self):
        s = lambda n: os.path.join(scratch, n)
        odd = s('take 2 é "b".mp4')
        r = subprocess.run(
            client(s("still.mp4"), s("shake.mp4"), s("missing.mp4"),
                   " " + s("busy.mp4"), odd, s("busy.mp4"), s("still.mp4")),
            capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = json.loads(r.stdout)
        self.assertEqual(got, {
            "status": 0,
            "complete": True,
            "error": None,
            "skipped": [{"path": " " + s("busy.mp4"),
                         "reason": "starts or ends with white space"}],
            "clips": [
                clip(0, "still.mp4", s("still.mp4"), [(0.92, 2.4)], 2.5, 4.0),
                clip(1, "shake.mp4", s("shake.mp4"),
                     [(0.92, 2.88), (6.08, 8.4)], 5.7, 10.0),
                clip(2, "missing.mp4", s("missing.mp4"), [], 0.0, 0.0,
                     "Nao foi possivel ler " + s("missing.mp4")),
                clip(3, os.path.basename(odd), odd, [(0.92, 2.4)], 2.5, 4.0),
                clip(4, "busy.mp4", s("busy.mp4"), [], 2.0, 2.0),
                clip(5, "still.mp4", s("still.mp4"), [(0.92, 2.4)], 2.5, 4.0),
            ],
        })

        # One progress line per PROGRESS record, in order; the estimate
        # shows once the first clip is done, and the failed clip has none
        # of its own.
        lines = r.stderr.splitlines()
        shown = [PROGRESS_LINE.match(line) for line in lines]
        self.assertTrue(all(shown), r.stderr)
        self.assertEqual([m.group(1) for m in shown], [
            "0.0", "16.7", "16.7", "33.3", "33.3", "50.0", "66.7", "66.7",
            "83.3", "83.3", "100.0", "100.0"
        ])
        self.assertNotIn("left", lines[0])
        for i in (1, 3, 6, 8, 10):
            self.assertRegex(lines[i], r"done, about \d+ s left$")
        self.assertEqual(shown[-1].group(2), "all 6 clips handled")

    def test_report_shows_kept_and_total_seconds(self):
        s = lambda n: os.path.join(scratch, n)
        r = subprocess.run(
            client(s("still.mp4"), s("busy.mp4"), s("missing.mp4"),
                   json=False),
            capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            s("still.mp4") + ": 1 segment(s), 1.480 s kept of 4.000 s",
            "  0.920 - 2.400",
            s("busy.mp4") + ": 0 segment(s), 0.000 s kept of 2.000 s",
            s("missing.mp4") + ": failed: Nao foi possivel ler " +
            s("missing.mp4"),
        ])

    def test_refused_command_line_fails_with_the_reason(self):
        r = subprocess.run(
            client("--agressividade", "4.0", os.path.join(scratch,
                                                          "still.mp4")),
            capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(json.loads(r.stdout)["status"], 2)
        self.assertIn("refused its command line", r.stderr)
        self.assertIn("'4.0'", r.stderr)

    def test_no_path_is_the_batch_error(self):
        r = subprocess.run(client(" "), capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        got = json.loads(r.stdout)
        self.assertEqual((got["status"], got["error"], got["clips"]),
                         (1, "Nenhum arquivo recebido.", []))


class CommandLine(unittest.TestCase):
    """The client's own options, answered before any clipcull starts: the
    clipcull named here does not exist, so starting it would fail with 1."""

    NOWHERE = "/nonexistent/clipcull"

    def test_help_is_printed_without_starting_clipcull(self):
        r = subprocess.run(client("--help", clipcull=self.NOWHERE),
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("usage: clipcull_client"),
                        r.stdout)
        for option in ("--clipcull", "--agressividade", "--window-sec",
                       "--json", "--help"):
            self.assertIn(option, r.stdout)

    def test_refused_command_lines(self):
        # Each with the word its message must name.
        for args, named in ((["--foo", "a.mp4"], "--foo"),
                            (["--windw-sec", "2", "a.mp4"], "--windw-sec"),
                            (["--js", "a.mp4"], "--js"),
                            (["--json=yes", "a.mp4"], "--json"),
                            (["a.mp4", "--window-sec"], "--window-sec"),
                            (["-x"], "-x")):
            with self.subTest(args=args):
                r = subprocess.run(
                    [INTERPRETER, CLIENT, "--clipcull", self.NOWHERE, *args],
                    capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertTrue(r.stderr.startswith("usage: "), r.stderr)
                self.assertIn(named, r.stderr.splitlines()[-1])

    def test_a_path_after_the_double_dash_may_start_with_a_dash(self):
        fake = fake_clipcull("dashes", [
            'PROGRESS:{"idx": 1, "total": 1, "pct": 100.0, "file": "", '
            '"eta_sec": 0}',
        ])
        r = subprocess.run(client("--", "--json", "-x.mp4", clipcull=fake),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(fake + ".input", "rb") as f:
            self.assertEqual(f.read(), b"--json\n-x.mp4\n")

    def test_default_clipcull_is_the_dev_build_then_path(self):
        closing = ('PROGRESS:{"idx": 0, "total": 0, "pct": 100.0, '
                   '"file": "", "eta_sec": 0}')
        # A copy in a source tree with a dev build, and one without, as
        # installed, which finds clipcull on PATH.
        for layout, bin_dir in (("repo", "build/dev"), ("installed", "bin")):
            with self.subTest(layout=layout):
                os.makedirs(os.path.join(scratch, layout, "examples"))
                os.makedirs(os.path.join(scratch, layout, bin_dir))
                copy = shutil.copy(CLIENT,
                                   os.path.join(scratch, layout, "examples"))
                fake = fake_clipcull(
                    os.path.join(layout, bin_dir, "clipcull"), [closing])
                env = dict(os.environ)
                if layout == "installed":
                    env["PATH"] = (os.path.dirname(fake) + os.pathsep +
                                   env["PATH"])
                r = subprocess.run([INTERPRETER, copy, "--json", "a.mp4"],
                                   capture_output=True, text=True, env=env,
                                   cwd=scratch)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(fake + ".input", "rb") as f:
                    self.assertEqual(f.read(), b"a.mp4\n")


class ScriptedStream(unittest.TestCase):

    def test_records_are_shown_as_they_arrive_and_odd_values_survive(self):
        gate = os.path.join(scratch, "gate")
        path = r'C:\x\a "b", c: {d}.MP4'
        name = 'a "b", c: {d}.MP4'
        j = lambda v: json.dumps(v, ensure_ascii=False)
        fake = fake_clipcull("streaming", [
            'PROGRESS:{"idx": 0, "total": 2, "pct": 0.0, "file": %s, '
            '"eta_sec": null}' % j(name),
            'SEGMENT:{"file_path": %s, "start_sec": NaN, "end_sec": Infinity, '
            '"score": 1.0}' % j(path),
            'SEGMENT:{"file_path": %s, "start_sec": 1e-05, "end_sec": 1e+16, '
            '"score": 1.0}' % j(path),
            'FILE_DONE:{"file_path": %s, "approved": 2, "rejected_sec": NaN, '
            '"duracao_total": -Infinity}' % j(path),
            'PROGRESS:{"idx": 1, "total": 2, "pct": 50.0, "file": %s, '
            '"eta_sec": 7}' % j(name),
            'PROGRESS:{"idx": 1, "total": 2, "pct": 50.0, "file": "e\\u001b", '
            '"eta_sec": null}',
            'ERROR:{"file_path": "e\\u001b", "msg": "two\\nlines", '
            '"path_diag": "e\\u001b"}',
            'FILE_DONE:{"file_path": "e\\u001b", "approved": 0, '
            '"rejected_sec": 0.0, "duracao_total": 0.0}',
            'PROGRESS:{"idx": 2, "total": 2, "pct": 100.0, "file": "", '
            '"eta_sec": 0}',
        ], gate=gate)
        child = subprocess.Popen(client("one.mp4", "é/two.mp4", clipcull=fake),
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE,
                                 text=True)
        # The first record must reach the screen while the batch is still
        # held at the gate; a client that waits for the end never shows it.
        first = child.stderr.readline()
        open(gate, "w").close()
        out, err = child.communicate()
        self.assertEqual(first, "clipcull:   0.0%% analysing %s (1 of 2)\n" %
                         name)
        self.assertEqual(child.returncode, 0, err)
        with open(fake + ".input", "rb") as f:
            self.assertEqual(f.read(), "one.mp4\né/two.mp4\n".encode())
        got = json.loads(out)
        self.assertEqual(got["clips"], [
            {
                "index": 0,
                "name": name,
                "file_path": path,
                "segments": [
                    {"start_sec": "NaN", "end_sec": "Infinity", "score": 1.0},
                    {"start_sec": 1e-05, "end_sec": 1e16, "score": 1.0},
                ],
                "approved": 2,
                "rejected_sec": "NaN",
                "duracao_total": "-Infinity",
                "error": None,
                "done": True,
            },
            clip(1, "e\x1b", "e\x1b", [], 0.0, 0.0, "two\nlines"),
        ])
        self.assertTrue(got["complete"])

    def test_batch_cut_short_fails_and_keeps_what_came(self):
        fake = fake_clipcull("cut", [
            'PROGRESS:{"idx": 0, "total": 2, "pct": 0.0, "file": "a.mp4", '
            '"eta_sec": null}',
            'SEGMENT:{"file_path": "/f/a.mp4", "start_sec": 1.0, '
            '"end_sec": 2.0, "score": 1.0}',
        ], exit_status=3, stderr="clipcull: cannot write a record\n")
        r = subprocess.run(client("/f/a.mp4", "/f/b.mp4", clipcull=fake),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("status 3", r.stderr)
        self.assertIn("cannot write a record", r.stderr)
        got = json.loads(r.stdout)
        self.assertEqual((got["status"], got["complete"]), (3, False))
        self.assertEqual(len(got["clips"]), 1)
        self.assertEqual(got["clips"][0]["segments"],
                         [{"start_sec": 1.0, "end_sec": 2.0, "score": 1.0}])
        self.assertFalse(got["clips"][0]["done"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
