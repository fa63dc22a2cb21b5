#!/usr/bin/env python3
"""Drives clipcull the way a desktop front-end does, with the standard
library only: starts it as a child process, writes the clip paths, closes
its input, reads the records line by line as they arrive, shows a progress
line with the estimate, and collects the segments of every clip.

    clipcull_client.py [--clipcull PATH] [--agressividade N]
                       [--window-sec S] [--json] [--] CLIP...

Prints what it collected: a short report, or with --json one JSON document
(non-finite numbers as the strings "NaN", "Infinity", "-Infinity"). Exits 0
when clipcull ran its batch to the end, whether or not every clip could be
analysed; 1 otherwise; 2 for a refused command line.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import threading

# What clipcull splits or strips a line at: a path holding one of these
# cannot travel as one line, or would come back changed.
LINE_BREAKS = "\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029"
WHITE_SPACE = (
    "\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003"
    "\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f"
    "\u3000"
)


def refusal(path):
    """Why `path` cannot be sent, or None."""
    if not path.strip(WHITE_SPACE):
        return "empty"
    if any(c in LINE_BREAKS for c in path):
        return "holds a line break"
    if path != path.strip(WHITE_SPACE):
        return "starts or ends with white space"
    return None


def parse_record(line):
    """Splits one line into its prefix and object. The object is flat JSON
    in which a double may be the bare word NaN, Infinity or -Infinity;
    Python's json reads those as floats."""
    prefix, sep, text = line.partition(":")
    if not sep:
        raise ValueError("not a record: %r" % line)
    return prefix, json.loads(text)


class Batch:
    """The clips of one run, in batch order, filled record by record."""

    def __init__(self):
        self.clips = []
        self.error = None  # the batch-level ERROR (no path given)
        self.complete = False  # the closing PROGRESS has arrived
        self.progress = None  # the last PROGRESS object
        self._current = None
        self._after_success = False

    def take(self, prefix, rec):
        if prefix not in ("PROGRESS", "SEGMENT", "FILE_DONE", "ERROR"):
            raise ValueError("unknown record %s" % prefix)
        if prefix == "PROGRESS":
            self.progress = rec
            if rec["eta_sec"] is None:  # a clip starts
                self._current = {
                    "index": rec["idx"],
                    "name": rec["file"],
                    "file_path": None,
                    "segments": [],
                    "approved": None,
                    "rejected_sec": None,
                    "duracao_total": None,
                    "error": None,
                    "done": False,
                }
                self.clips.append(self._current)
            elif self._after_success:  # the estimate after a clip
                self._after_success = False
            else:
                self.complete = True
            return
        if prefix == "ERROR" and "file_path" not in rec:
            self.error = rec["msg"]
            return
        clip = self._current
        if clip is None or clip["done"]:
            raise ValueError("%s record outside a clip" % prefix)
        clip["file_path"] = rec["file_path"]
        if prefix == "SEGMENT":
            clip["segments"].append(
                {k: rec[k] for k in ("start_sec", "end_sec", "score")})
        elif prefix == "ERROR":
            clip["error"] = rec["msg"]
        elif prefix == "FILE_DONE":
            for k in ("approved", "rejected_sec", "duracao_total"):
                clip[k] = rec[k]
            clip["done"] = True
            self._after_success = clip["error"] is None


class ProgressLine:
    """One line on standard error, redrawn in place on a terminal."""

    def __init__(self, stream):
        self.stream = stream
        self.tty = stream.isatty()
        self.eta = None

    def show(self, rec, closing):
        if rec["eta_sec"] is not None:
            self.eta = rec["eta_sec"]
        if closing:
            self.eta = None
            what = "all %d clips handled" % rec["total"]
        elif rec["file"] and rec["eta_sec"] is None:
            what = "analysing %s (%d of %d)" % (rec["file"], rec["idx"] + 1,
                                                 rec["total"])
        else:
            what = "%d of %d done" % (rec["idx"], rec["total"])
        eta = "" if self.eta is None else ", about %d s left" % self.eta
        text = "clipcull: %5.1f%% %s%s" % (rec["pct"], what, eta)
        if self.tty:
            self.stream.write("\r\x1b[K" + text)
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def end(self):
        if self.tty:
            self.stream.write("\n")


def run(clipcull, options, paths, progress):
    """Runs one batch; returns (clipcull's exit status, Batch, its stderr)."""
    child = subprocess.Popen([clipcull] + options,
                             stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    # Read standard error all along, so that diagnostics from the video
    # decoder never fill the pipe and stall the child.
    errors = []
    drain = threading.Thread(target=lambda: errors.append(child.stderr.read()))
    drain.start()

    # clipcull reads its whole input before it writes a record, so writing
    # everything first cannot dead-lock; it must see the end of the input.
    try:
        child.stdin.write(b"".join(os.fsencode(p) + b"\n" for p in paths))
        child.stdin.close()
    except BrokenPipeError:
        pass  # it refused its command line; the exit status says so

    batch = Batch()
    for raw in child.stdout:  # one line as soon as it is flushed
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        prefix, rec = parse_record(line)
        batch.take(prefix, rec)
        if prefix == "PROGRESS":
            progress.show(rec, batch.complete)
    progress.end()
    status = child.wait()
    drain.join()
    return status, batch, errors[0].decode("utf-8", "replace")


def finite_or_word(x):
    if isinstance(x, float) and not math.isfinite(x):
        return "NaN" if math.isnan(x) else ("Infinity" if x > 0 else
                                            "-Infinity")
    return x


def as_json(status, batch, skipped):
    def clean(obj):
        if isinstance(obj, dict):
            return {k: clean(v) for k, v in obj.items()}
        if isinstance(obj, list):
            return [clean(v) for v in obj]
        return finite_or_word(obj)

    return json.dumps(clean({
        "status": status,
        "complete": batch.complete,
        "error": batch.error,
        "skipped": skipped,
        "clips": batch.clips,
    }), indent=2, ensure_ascii=False)


def seconds(x):
    # A damaged header can give a duration that is not a number.
    return "%.3f" % x if math.isfinite(x) else "unknown"


def report(batch, skipped, out):
    for s in skipped:
        out.write("%s: not sent: %s\n" % (s["path"], s["reason"]))
    for clip in batch.clips:
        path = clip["file_path"] or clip["name"]
        if not clip["done"]:
            out.write("%s: not finished\n" % path)
        elif clip["error"] is not None:
            out.write("%s: failed: %s\n" % (path, clip["error"]))
        else:
            # Kept from the segments' own times: rejected_sec carries one
            # decimal.
            kept = sum(seg["end_sec"] - seg["start_sec"]
                       for seg in clip["segments"])
            out.write("%s: %d segment(s), %s s kept of %s s\n" %
                      (path, clip["approved"], seconds(kept),
                       seconds(clip["duracao_total"])))
            for seg in clip["segments"]:
                out.write("  %s - %s\n" %
                          (seconds(seg["start_sec"]), seconds(seg["end_sec"])))


def default_clipcull():
    """The binary of a development build beside this script, so that the
    example runs from the source tree; an installed copy has none and finds
    clipcull on PATH."""
    built = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                         "build", "dev", "clipcull")
    return built if os.access(built, os.X_OK) else "clipcull"


def main():
    # No abbreviations: a mistyped option is refused, not guessed.
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 allow_abbrev=False)
    ap.add_argument("--clipcull", metavar="PATH",
                    help="the clipcull binary (default: build/dev/clipcull "
                    "of the repository this script is in, if built; else "
                    "clipcull from PATH)")
    ap.add_argument("--agressividade", metavar="N",
                    help="clipcull's strictness, 1 (lenient) to 10 (strict); "
                    "clipcull's default 7")
    ap.add_argument("--window-sec", metavar="S",
                    help="clipcull's window length in seconds; clipcull's "
                    "default 1.5")
    ap.add_argument("--json", action="store_true",
                    help="print what was collected as one JSON document")
    ap.add_argument("clips", nargs="*", metavar="CLIP")
    args = ap.parse_args()
    if args.clipcull is None:
        args.clipcull = default_clipcull()

    options = []
    if args.agressividade is not None:
        options += ["--agressividade=" + args.agressividade]
    if args.window_sec is not None:
        options += ["--window-sec=" + args.window_sec]
    paths, skipped = [], []
    for p in args.clips:
        why = refusal(p)
        if why:
            skipped.append({"path": p, "reason": why})
        else:
            paths.append(p)

    try:
        status, batch, stderr = run(args.clipcull, options, paths,
                                    ProgressLine(sys.stderr))
    except FileNotFoundError:
        sys.stderr.write("clipcull_client.py: cannot start %s: not found; "
                         "give its path with --clipcull\n" % args.clipcull)
        return 1
    if args.json:
        print(as_json(status, batch, skipped))
    else:
        report(batch, skipped, sys.stdout)
    if batch.error is not None:
        sys.stderr.write("clipcull: %s\n" % batch.error)
        return 1
    if status == 2:
        sys.stderr.write("clipcull refused its command line:\n" + stderr)
        return 1
    if status != 0 or not batch.complete:
        sys.stderr.write("clipcull ended with status %d before the end of "
                         "its batch:\n%s" % (status, stderr))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
