// A stand-in AI command-line agent, driven by the JSON behaviour file named in
// QUILLMERE_FAKE_BEHAVIOUR:
//   {"log": "<file>", "rules": [{"program": "<suffix of the program path>", "args": [...],
//     "stdout": "...", "stderr": "...", "exit": 0, "waitFor": "<file>", "hang": false,
//     "ignoreTerm": false, "grandchild": false}]}
// The first rule whose program suffix and argument list match (absent ones match anything) is
// played; every call is logged as one JSON line {program, args, cwd}.
import fs from 'node:fs';
import { spawn } from 'node:child_process';

const [self, ...args] = process.argv.slice(2);
const behaviour = JSON.parse(fs.readFileSync(process.env.QUILLMERE_FAKE_BEHAVIOUR, 'utf8'));
if (behaviour.log) {
  fs.appendFileSync(behaviour.log, JSON.stringify({ program: self, args, cwd: process.cwd() }) + '\n');
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const rule = (behaviour.rules || []).find(
  (r) => (r.program === undefined || self.endsWith(r.program)) && (r.args === undefined || same(r.args, args))) || {};

if (rule.ignoreTerm) process.on('SIGTERM', () => {});
if (rule.grandchild) spawn('/bin/sleep', ['30'], { stdio: ['ignore', 'inherit', 'inherit'] }).unref();

const finish = () => {
  if (rule.stdout) process.stdout.write(rule.stdout);
  if (rule.stderr) process.stderr.write(rule.stderr);
  if (rule.hang) {
    setInterval(() => {}, 1000);
    return;
  }
  process.exitCode = rule.exit ?? 0;
};
if (rule.waitFor) {
  const timer = setInterval(() => {
    if (fs.existsSync(rule.waitFor)) {
      clearInterval(timer);
      finish();
    }
  }, 10);
} else {
  finish();
}
