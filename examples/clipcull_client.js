#!/usr/bin/env node
// Drives clipcull the way a desktop front-end does, with Node's standard
// library only: starts it as a child process, writes the clip paths, closes
// its input, reads the records line by line as they arrive, shows a
// progress line with the estimate, and collects the segments of every clip.
//
//   clipcull_client.js [--clipcull PATH] [--agressividade N]
//                      [--window-sec S] [--json] [--] CLIP...
//
// Prints what it collected: a short report, or with --json one JSON
// document (non-finite numbers as the strings "NaN", "Infinity",
// "-Infinity"). Exits 0 when clipcull ran its batch to the end, whether or
// not every clip could be analysed; 1 otherwise; 2 for a refused command
// line.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const readline = require('readline');

// What clipcull splits or strips a line at: a path holding one of these
// cannot travel as one line, or would come back changed.
const LINE_BREAK = /[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]/;
const WHITE_SPACE =
    '[\\t\\n\\v\\f\\r\\x1c-\\x1f \\x85\\xa0\\u1680\\u2000-\\u200a' +
    '\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_SPACE = new RegExp(`^${WHITE_SPACE}|${WHITE_SPACE}$`);
const ALL_SPACE = new RegExp(`^${WHITE_SPACE}*$`);

function refusal(path) {
  if (ALL_SPACE.test(path)) return 'empty';
  if (LINE_BREAK.test(path)) return 'holds a line break';
  if (EDGE_SPACE.test(path)) return 'starts or ends with white space';
  return null;
}

// The object of a record: flat JSON in which a double may be the bare word
// NaN, Infinity or -Infinity, which JSON.parse refuses. Keys and texts are
// read by JSON.parse one at a time; bare values are read here.
const BARE = {
  'null': null,
  'NaN': NaN,
  'Infinity': Infinity,
  '-Infinity': -Infinity,
};

function parseObject(text) {
  let at = 0;
  const fail = () => {
    throw new Error(`not a record object: ${text}`);
  };
  const expect = (s) => {
    if (!text.startsWith(s, at)) fail();
    at += s.length;
  };
  const string = () => {
    if (text[at] !== '"') fail();
    let end = at + 1;
    while (end < text.length && text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
    if (end >= text.length) fail();
    const s = JSON.parse(text.slice(at, end + 1));
    at = end + 1;
    return s;
  };
  const obj = {};
  expect('{');
  if (text[at] === '}') {
    at++;
  } else {
    for (;;) {
      const key = string();
      expect(': ');
      if (text[at] === '"') {
        obj[key] = string();
      } else {
        const m = /^[^,}]+/.exec(text.slice(at));
        if (!m) fail();
        const word = m[0];
        if (word in BARE) obj[key] = BARE[word];
        else if (/^-?\d+(\.\d+)?([eE][+-]?\d+)?$/.test(word)) obj[key] = Number(word);
        else fail();
        at += word.length;
      }
      if (text[at] === '}') {
        at++;
        break;
      }
      expect(', ');
    }
  }
  if (at !== text.length) fail();
  return obj;
}

function parseRecord(line) {
  const colon = line.indexOf(':');
  if (colon < 0) throw new Error(`not a record: ${line}`);
  return [line.slice(0, colon), parseObject(line.slice(colon + 1))];
}

// The clips of one run, in batch order, filled record by record.
class Batch {
  constructor() {
    this.clips = [];
    this.error = null;  // the batch-level ERROR (no path given)
    this.complete = false;  // the closing PROGRESS has arrived
    this.current = null;
    this.afterSuccess = false;
  }

  take(prefix, rec) {
    if (!['PROGRESS', 'SEGMENT', 'FILE_DONE', 'ERROR'].includes(prefix)) {
      throw new Error(`unknown record ${prefix}`);
    }
    if (prefix === 'PROGRESS') {
      if (rec.eta_sec === null) {  // a clip starts
        this.current = {
          index: rec.idx,
          name: rec.file,
          file_path: null,
          segments: [],
          approved: null,
          rejected_sec: null,
          duracao_total: null,
          error: null,
          done: false,
        };
        this.clips.push(this.current);
      } else if (this.afterSuccess) {  // the estimate after a clip
        this.afterSuccess = false;
      } else {
        this.complete = true;
      }
      return;
    }
    if (prefix === 'ERROR' && !('file_path' in rec)) {
      this.error = rec.msg;
      return;
    }
    const clip = this.current;
    if (clip === null || clip.done) throw new Error(`${prefix} record outside a clip`);
    clip.file_path = rec.file_path;
    if (prefix === 'SEGMENT') {
      clip.segments.push({ start_sec: rec.start_sec, end_sec: rec.end_sec, score: rec.score });
    } else if (prefix === 'ERROR') {
      clip.error = rec.msg;
    } else if (prefix === 'FILE_DONE') {
      clip.approved = rec.approved;
      clip.rejected_sec = rec.rejected_sec;
      clip.duracao_total = rec.duracao_total;
      clip.done = true;
      this.afterSuccess = clip.error === null;
    }
  }
}

// One line on standard error, redrawn in place on a terminal.
class ProgressLine {
  constructor(stream) {
    this.stream = stream;
    this.tty = Boolean(stream.isTTY);
    this.eta = null;
  }

  show(rec, closing) {
    if (rec.eta_sec !== null) this.eta = rec.eta_sec;
    let what;
    if (closing) {
      this.eta = null;
      what = `all ${rec.total} clips handled`;
    } else if (rec.file && rec.eta_sec === null) {
      what = `analysing ${rec.file} (${rec.idx + 1} of ${rec.total})`;
    } else {
      what = `${rec.idx} of ${rec.total} done`;
    }
    const eta = this.eta === null ? '' : `, about ${this.eta} s left`;
    const text = `clipcull: ${rec.pct.toFixed(1).padStart(5)}% ${what}${eta}`;
    this.stream.write(this.tty ? `\r\x1b[K${text}` : `${text}\n`);
  }

  end() {
    if (this.tty) this.stream.write('\n');
  }
}

// Runs one batch; resolves to {status, batch, stderr}.
function run(clipcull, options, paths, progress) {
  return new Promise((resolve, reject) => {
    const child = spawn(clipcull, options, { stdio: ['pipe', 'pipe', 'pipe'] });
    child.on('error', (e) => {  // could not be started
      const why = e.code === 'ENOENT' ? 'not found' : e.message;
      reject(new Error(`cannot start ${clipcull}: ${why}; give its path with --clipcull`));
    });

    // Read standard error all along, so that diagnostics from the video
    // decoder never fill the pipe and stall the child.
    const errors = [];
    child.stderr.on('data', (chunk) => errors.push(chunk));

    // clipcull reads its whole input before it writes a record, so writing
    // everything first cannot dead-lock; it must see the end of the input.
    child.stdin.on('error', () => {});  // it refused its command line
    child.stdin.end(paths.map((p) => `${p}\n`).join(''), 'utf8');

    const batch = new Batch();
    let failure = null;
    const lines = readline.createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on('line', (line) => {  // one line as soon as it is flushed
      if (failure) return;
      try {
        const [prefix, rec] = parseRecord(line);
        batch.take(prefix, rec);
        if (prefix === 'PROGRESS') progress.show(rec, batch.complete);
      } catch (e) {
        failure = e;
      }
    });
    child.on('close', (status, signal) => {
      progress.end();
      if (failure) return reject(failure);
      resolve({
        status: status === null ? `signal ${signal}` : status,
        batch,
        stderr: Buffer.concat(errors).toString('utf8'),
      });
    });
  });
}

function finiteOrWord(x) {
  if (typeof x !== 'number' || Number.isFinite(x)) return x;
  if (Number.isNaN(x)) return 'NaN';
  return x > 0 ? 'Infinity' : '-Infinity';
}

function asJson(status, batch, skipped) {
  const clean = (v) => {
    if (Array.isArray(v)) return v.map(clean);
    if (v !== null && typeof v === 'object') {
      return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, clean(x)]));
    }
    return finiteOrWord(v);
  };
  return JSON.stringify(clean({
    status,
    complete: batch.complete,
    error: batch.error,
    skipped,
    clips: batch.clips,
  }), null, 2);
}

// A damaged header can give a duration that is not a number.
const seconds = (x) => (Number.isFinite(x) ? x.toFixed(3) : 'unknown');

function report(batch, skipped, out) {
  for (const s of skipped) out.write(`${s.path}: not sent: ${s.reason}\n`);
  for (const clip of batch.clips) {
    const path = clip.file_path || clip.name;
    if (!clip.done) {
      out.write(`${path}: not finished\n`);
    } else if (clip.error !== null) {
      out.write(`${path}: failed: ${clip.error}\n`);
    } else {
      // Kept from the segments' own times: rejected_sec carries one decimal.
      const kept = clip.segments.reduce((sum, seg) => sum + (seg.end_sec - seg.start_sec), 0);
      out.write(`${path}: ${clip.approved} segment(s), ${seconds(kept)} s kept of ` +
                `${seconds(clip.duracao_total)} s\n`);
      for (const seg of clip.segments) {
        out.write(`  ${seconds(seg.start_sec)} - ${seconds(seg.end_sec)}\n`);
      }
    }
  }
}

const USAGE = `usage: clipcull_client.js [-h] [--clipcull PATH] [--agressividade N]
                          [--window-sec S] [--json] [--] CLIP...
`;

const HELP = `${USAGE}
Drives clipcull as a desktop front-end does: writes the clip paths to it,
reads its records as they arrive, shows the progress on standard error and
reports the segments of every clip.

options:
  -h, --help          show this help and exit
  --clipcull PATH     the clipcull binary (default: build/dev/clipcull of the
                      repository this script is in, if built; else clipcull
                      from PATH)
  --agressividade N   clipcull's strictness, 1 (lenient) to 10 (strict);
                      clipcull's default 7
  --window-sec S      clipcull's window length in seconds; clipcull's
                      default 1.5
  --json              print what was collected as one JSON document
  --                  what follows are clips, even if they start with -
`;

// A refused command line: its reason and the usage on standard error.
class UsageError extends Error {}

// The binary of a development build beside this script, so that the
// example runs from the source tree; an installed copy has none and finds
// clipcull on PATH.
function defaultClipcull() {
  const built = require('path').join(__dirname, '..', 'build', 'dev', 'clipcull');
  try {
    fs.accessSync(built, fs.constants.X_OK);
    return built;
  } catch (e) {
    return 'clipcull';
  }
}

function parseArgs(argv) {
  const args = { clipcull: null, options: [], json: false, help: false, clips: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const eq = a.startsWith('--') ? a.indexOf('=') : -1;
    const name = eq < 0 ? a : a.slice(0, eq);
    const value = () => {
      if (eq >= 0) return a.slice(eq + 1);
      if (i + 1 >= argv.length) throw new UsageError(`${a} needs a value`);
      return argv[++i];
    };
    const flag = () => {
      if (eq >= 0) throw new UsageError(`${name} takes no value`);
      return true;
    };
    if (name === '--clipcull') args.clipcull = value();
    else if (name === '--agressividade') args.options.push(`--agressividade=${value()}`);
    else if (name === '--window-sec') args.options.push(`--window-sec=${value()}`);
    else if (name === '--json') args.json = flag();
    else if (name === '-h' || name === '--help') args.help = flag();
    else if (a === '--') args.clips.push(...argv.slice(i + 1)), (i = argv.length);
    else if (a.startsWith('-') && a !== '-') throw new UsageError(`unknown option ${name}`);
    else args.clips.push(a);
  }
  if (args.clipcull === null) args.clipcull = defaultClipcull();
  return args;
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    process.stderr.write(`${USAGE}clipcull_client.js: ${e.message}\n`);
    return 2;
  }
  if (args.help) {
    process.stdout.write(HELP);
    return 0;
  }
  const paths = [];
  const skipped = [];
  for (const p of args.clips) {
    const why = refusal(p);
    if (why) skipped.push({ path: p, reason: why });
    else paths.push(p);
  }

  const { status, batch, stderr } =
      await run(args.clipcull, args.options, paths, new ProgressLine(process.stderr));
  if (args.json) process.stdout.write(`${asJson(status, batch, skipped)}\n`);
  else report(batch, skipped, process.stdout);
  if (batch.error !== null) {
    process.stderr.write(`clipcull: ${batch.error}\n`);
    return 1;
  }
  if (status === 2) {
    process.stderr.write(`clipcull refused its command line:\n${stderr}`);
    return 1;
  }
  if (status !== 0 || !batch.complete) {
    process.stderr.write(
        `clipcull ended with status ${status} before the end of its batch:\n${stderr}`);
    return 1;
  }
  return 0;
}

main().then(
    (code) => {
      process.exitCode = code;
    },
    (e) => {
      process.stderr.write(`clipcull_client.js: ${e.message}\n`);
      process.exitCode = 1;
    });
