// A small stand-in runtime for the host's process tests: keeps the launch line it was given in
// the file named by QUILLMERE_TEST_LAUNCH_FILE, reports ready and idle, answers "fake-run" with a
// short run, and exits when its input closes. With QUILLMERE_TEST_STUBBORN=1 it ignores SIGTERM
// and outlives its input, like a runtime that hangs on the way out. Every start appends its pid
// to QUILLMERE_TEST_PID_FILE.
import { appendFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";

const stubborn = process.env.QUILLMERE_TEST_STUBBORN === "1";
if (process.env.QUILLMERE_TEST_PID_FILE) appendFileSync(process.env.QUILLMERE_TEST_PID_FILE, `${process.pid}\n`);
if (stubborn) {
  process.on("SIGTERM", () => {});
  setInterval(() => {}, 1000);
}
const say = (event) => process.stdout.write(JSON.stringify(event) + "\n");
let first = true;
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (first) {
    first = false;
    if (process.env.QUILLMERE_TEST_LAUNCH_FILE) writeFileSync(process.env.QUILLMERE_TEST_LAUNCH_FILE, line);
    process.stderr.write("stand-in runtime started\n");
    // Two events in one write, as a real runtime may flush them.
    process.stdout.write(JSON.stringify({ event: "ready", core: "stub", protocol: 1 }) + "\n" +
                         JSON.stringify({ event: "idle" }) + "\n");
    return;
  }
  const command = JSON.parse(line);
  if (command.cmd === "fake-run") {
    say({ event: "running", taskId: "fake-1", runId: "run-1", title: "A fake run" });
    setTimeout(() => say({ event: "idle" }), 50);
  } else if (command.cmd === "drain") {
    say({ event: "drain-complete" });
  }
});
lines.on("close", () => {
  if (!stubborn) process.exit(0);
});
