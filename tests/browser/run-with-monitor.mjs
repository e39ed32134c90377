// Runs the monitor's browser test against real programs: starts the simulated data server with
// the demo scenario and brevix-monitor-server with the example configurations (both on
// 127.0.0.1, on ports the system chooses), runs `node --test` on the browser test with the
// environment it reads, and stops both. Exits with the test's code, or 1 when a program did not
// start or did not end cleanly.
//
// Usage: node run-with-monitor.mjs --simserver PROGRAM --monitor PROGRAM --scenario FILE
//          --examples DIR --resources DIR --artifacts DIR --test FILE

import { spawn } from "node:child_process";
import { once } from "node:events";
import { createWriteStream } from "node:fs";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: Object.fromEntries(
    ["simserver", "monitor", "scenario", "examples", "resources", "artifacts", "test"].map((name) => [name, { type: "string" }]),
  ),
});
for (const [name, value] of Object.entries(args)) {
  if (!value) fail(`--${name} is missing`);
}

const startupMs = 20000;
const stopMs = 15000;
const children = [];

function fail(message) {
  console.error(`run-with-monitor: ${message}`);
  process.exit(1);
}

// A program whose output goes to a log file among the artefacts; `ready` resolves with the
// first match of `pattern` in that output, and rejects when the program ends or takes too long.
function start(name, program, programArgs, pattern, logFile) {
  const child = spawn(program, programArgs, { stdio: ["ignore", "pipe", "pipe"] });
  const log = createWriteStream(logFile);
  children.push({ name, child });
  const ready = new Promise((resolve, reject) => {
    let seen = "";
    let waiting = true;
    const timer = setTimeout(() => reject(new Error(`${name} did not start within ${startupMs} ms`)), startupMs);
    const read = (chunk) => {
      log.write(chunk);
      if (!waiting) return;
      seen += chunk.toString();
      const match = pattern.exec(seen);
      if (!match) return;
      waiting = false;
      clearTimeout(timer);
      resolve(match);
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended before it was ready (${signal ?? `exit code ${code}`}); see ${logFile}`));
    });
  });
  return { child, ready };
}

// SIGTERM, then the exit code; SIGKILL after `stopMs` counts as an unclean end.
async function stop({ name, child }) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode === 0;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), stopMs);
  const [code, signal] = await exited;
  clearTimeout(timer);
  if (code === 0) return true;
  console.error(`run-with-monitor: ${name} ended with ${signal ?? `exit code ${code}`}`);
  return false;
}

// The example configurations pointed at the data server started here; returns the device ids
// their racks name.
async function writeConfigs(directory, dataPort) {
  await mkdir(directory);
  const devids = [];
  const names = (await readdir(args.examples)).filter((name) => name.endsWith(".json")).sort();
  for (const name of names) {
    const config = JSON.parse(await readFile(path.join(args.examples, name), "utf8"));
    config.host = "127.0.0.1";
    config.port = dataPort;
    for (const slot of config.racks.flat()) {
      if (typeof slot.devid === "string" && typeof slot.devtype === "string") devids.push(slot.devid);
    }
    await writeFile(path.join(directory, name), JSON.stringify(config, null, 2));
  }
  if (devids.length === 0) fail(`${args.examples} names no instrument`);
  return devids;
}

async function run() {
  await mkdir(args.artifacts, { recursive: true });
  const work = await mkdtemp(path.join(tmpdir(), "monitor-browser-run-"));
  try {
    const sim = start(
      "simserver",
      args.simserver,
      ["--port", "0", "--bind", "127.0.0.1", "--log-level", "3", args.scenario],
      /simserver listening on 127\.0\.0\.1:(\d+)/,
      path.join(args.artifacts, "simserver.log"),
    );
    const dataPort = Number((await sim.ready)[1]);
    const devids = await writeConfigs(path.join(work, "configs"), dataPort);
    await mkdir(path.join(work, "wiring"));

    const monitor = start(
      "brevix-monitor-server",
      args.monitor,
      ["--addr", "127.0.0.1", "--port", "0", "--resdir", args.resources, "--wiringdir", path.join(work, "wiring"),
        path.join(work, "configs")],
      /Listening on 127\.0\.0\.1:(\d+)\./,
      path.join(args.artifacts, "monitor.log"),
    );
    const webPort = Number((await monitor.ready)[1]);

    const test = spawn(process.execPath, ["--test", args.test], {
      stdio: "inherit",
      env: {
        ...process.env,
        MONITOR_URL: `http://127.0.0.1:${webPort}/`,
        MONITOR_INSTRUMENTS: devids.join(","),
        MONITOR_ARTIFACTS: args.artifacts,
      },
    });
    children.push({ name: "the browser test", child: test });
    const [code, signal] = await once(test, "exit");
    children.pop();
    return code ?? (signal ? 1 : 0);
  } finally {
    // The monitor first, so that it leaves its data server the way it does in production.
    let clean = true;
    for (const child of children.reverse()) clean = (await stop(child)) && clean;
    children.length = 0;
    await rm(work, { recursive: true, force: true });
    if (!clean) process.exitCode = 1;
  }
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    for (const { child } of children) child.kill("SIGKILL");
    process.exit(1);
  });
}

try {
  const code = await run();
  if (code !== 0) process.exitCode = code;
} catch (error) {
  console.error(`run-with-monitor: ${error.message}`);
  process.exitCode = 1;
}
