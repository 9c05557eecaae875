// A stand-in agent runtime for its programs command: node fake-programs.mjs programs --dir <folder>
// <words...>, set as the host's core script. Driven by the JSON file named in
// QUILLMERE_FAKE_PROGRAMS:
//   {"log": "<file>", "runs": {"status": [reply, reply, ...], "update": [reply], "install claude": [reply]}}
// where a reply is {"stdout": "...", "stderr": "...", "exit": 0, "waitFor": "<file>"}; the n-th run
// of the same words plays the n-th reply (the last one once they run out). Every run is logged as
// one JSON line {args, cwd, path, present: the removed variables that were still set}.
import fs from 'node:fs';

const args = process.argv.slice(2);
const behaviour = JSON.parse(fs.readFileSync(process.env.QUILLMERE_FAKE_PROGRAMS, 'utf8'));
const words = args.slice(3).join(' ');
let earlier = 0;
if (behaviour.log && fs.existsSync(behaviour.log)) {
  earlier = fs.readFileSync(behaviour.log, 'utf8').split('\n').filter(Boolean)
    .filter((line) => JSON.parse(line).args.slice(3).join(' ') === words).length;
}
const removed = ['ANTHROPIC_API_KEY', 'CLAUDECODE', 'CLAUDE_CODE_ENTRYPOINT', 'NODE_OPTIONS', 'OPENAI_API_KEY',
  'GEMINI_API_KEY'];
if (behaviour.log) {
  fs.appendFileSync(behaviour.log, JSON.stringify({
    args, cwd: process.cwd(), path: process.env.PATH, present: removed.filter((k) => k in process.env),
  }) + '\n');
}
const replies = (behaviour.runs || {})[words] || [{}];
const reply = replies[Math.min(earlier, replies.length - 1)];
const finish = () => {
  if (reply.stdout) process.stdout.write(reply.stdout);
  if (reply.stderr) process.stderr.write(reply.stderr);
  process.exitCode = reply.exit ?? 0;
};
if (reply.waitFor) {
  const timer = setInterval(() => {
    if (fs.existsSync(reply.waitFor)) {
      clearInterval(timer);
      finish();
    }
  }, 10);
} else {
  finish();
}
