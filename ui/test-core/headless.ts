// The real core for the interface's code: `valtrix-headless` in a private home folder, logged in
// with a fresh account, answering the page's calls over its JSON lines; and LibreOffice Calc and
// openpyxl driven by the suite's script (tests/celva/calc_batch.py), one process for a batch.

import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const EXE = process.env.VALTRIX_HEADLESS_EXE ?? "";
export const CALC_SCRIPT = join(__dirname, "..", "..", "tests", "celva", "calc_batch.py");

export class HeadlessCore {
  readonly home = mkdtempSync(join(tmpdir(), "vx-sheets-core-"));
  private child: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, { ok: (v: unknown) => void; ko: (e: unknown) => void }>();

  constructor() {
    const runtime = join(this.home, "run");
    mkdirSync(runtime, { mode: 0o700 });
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_RUNTIME_DIR: runtime,
    };
    for (const k of ["SPDLOG_LEVEL", "VALTRIX_RESET_DB", "VALTRIX_TEST_PACKAGE_ID"]) delete env[k];
    this.child = spawn(EXE, [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      let reply: { id?: number; ok?: unknown; err?: unknown };
      try {
        reply = JSON.parse(line);
      } catch {
        return;
      }
      const w = reply.id === undefined ? undefined : this.waiting.get(reply.id);
      if (!w) return;
      this.waiting.delete(reply.id!);
      if ("err" in reply) w.ko(reply.err);
      else w.ok(reply.ok);
    });
  }

  call(cmd: string, args: unknown = {}): Promise<unknown> {
    const id = this.next++;
    return new Promise((ok, ko) => {
      this.waiting.set(id, { ok, ko });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  /**
   * As `call`, the request written whole before this returns (as the window's bridge hands a
   * message over), not as the event loop next frees itself. Only with no other call in flight: a
   * core blocked on a long answer would not read it. Past a second, the rest goes as `call`'s does.
   */
  callWhole(cmd: string, args: unknown = {}): Promise<unknown> {
    const id = this.next++;
    const answer = new Promise((ok, ko) => this.waiting.set(id, { ok, ko }));
    const line = Buffer.from(`${JSON.stringify({ id, cmd, args })}\n`);
    const fd = (this.child.stdin as unknown as { _handle?: { fd?: number } })._handle?.fd;
    let at = 0;
    const until = performance.now() + 1000;
    while (fd !== undefined && fd >= 0 && at < line.length && performance.now() < until) {
      try {
        at += writeSync(fd, line, at);
      } catch (e) {
        if ((e as NodeJS.ErrnoException).code !== "EAGAIN") throw e;
      }
    }
    if (at < line.length) this.child.stdin.write(line.subarray(at));
    return answer;
  }

  /** Creates the account (which logs in). */
  async start(): Promise<this> {
    await this.call("cmd_auth_create_user", {
      email: "tableur@example.org",
      displayName: "Tableur",
      password: "un mot de passe assez long",
    });
    return this;
  }

  /** The page's bridge, answered by this core. */
  bridge() {
    return { listen: () => () => {}, invoke: (cmd: string, args?: unknown) => this.call(cmd, args ?? {}) };
  }

  async stop(): Promise<void> {
    this.child.stdin.end();
    await new Promise((done) => this.child.once("exit", done));
    rmSync(this.home, { recursive: true, force: true });
  }
}

/**
 * The script's answers by job id: JSON whose shape each job's kind decides (calc_batch.py), read
 * by the tests as they know it.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- see above
export type CalcAnswers = Record<string, any>;

/** Runs a batch of Calc and openpyxl jobs (see calc_batch.py); answers each job's result by id. */
export function calcBatch(jobs: ({ id: string; kind: string } & Record<string, unknown>)[]): CalcAnswers {
  const dir = mkdtempSync(join(tmpdir(), "vx-calc-jobs-"));
  try {
    const input = join(dir, "jobs.json");
    const output = join(dir, "answer.json");
    writeFileSync(input, JSON.stringify(jobs));
    const r = spawnSync("/usr/bin/python3", [CALC_SCRIPT, input, output], { encoding: "utf8", timeout: 300_000 });
    if (r.status !== 0) throw new Error(`calc_batch.py failed: ${r.stderr}`);
    return JSON.parse(readFileSync(output, "utf8"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
