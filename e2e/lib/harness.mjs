// The end-to-end environment: Xvfb on a free display, WebKitWebDriver on a
// free port, a temporary HOME and XDG folders, and the desktop program
// started by the driver with --automation and our test seams.
//
// One session at a time: each session starts the program, and ending it
// makes sure that process is gone before the next one starts.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Client } from "./webdriver.mjs";

export const APP = process.env.BRENIK_APP;
export const ARTIFACTS = process.env.BRENIK_E2E_ARTIFACTS ?? path.join(os.tmpdir(), "brenik-e2e-artifacts");

if (!APP) throw new Error("BRENIK_APP must name the desktop program");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(fn, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/\) Z /.test(stat);
  } catch {
    return false;
  }
}

function childrenOf(pid) {
  const out = [];
  try {
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

function startXvfb(logFile) {
  return new Promise((resolve, reject) => {
    const log = fs.openSync(logFile, "a");
    const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", log, log, "pipe"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display")), 30_000);
    proc.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      const m = text.match(/^(\d+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, display: `:${m[1]}` });
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}`));
    });
  });
}

export class Environment {
  /** options.seams: extra or replaced environment variables for the program. */
  static async start(name, options = {}) {
    const env = new Environment();
    env.name = name;
    env.root = fs.mkdtempSync(path.join(os.tmpdir(), `brenik-e2e-${name}-`));
    for (const d of ["home", "config", "data", "state", "cache", "runtime", "bin", "logs"]) {
      fs.mkdirSync(path.join(env.root, d), { recursive: true, mode: 0o700 });
    }
    env.pickerFile = path.join(env.root, "picker-answer");
    env.revealLog = path.join(env.root, "reveal.log");
    env.commandLink = path.join(env.root, "bin", "brenik");
    env.configHome = path.join(env.root, "config");
    env.settingsPath = path.join(env.configHome, "com.corvalen.brenik", "settings.json");
    env.draftsPath = path.join(env.root, "state", "com.corvalen.brenik", "drafts.json");

    const { proc: xvfb, display } = await startXvfb(path.join(env.root, "logs", "xvfb.log"));
    env.xvfb = xvfb;
    env.display = display;

    env.vars = {
      ...process.env,
      DISPLAY: display,
      HOME: path.join(env.root, "home"),
      XDG_CONFIG_HOME: env.configHome,
      XDG_DATA_HOME: path.join(env.root, "data"),
      XDG_STATE_HOME: path.join(env.root, "state"),
      XDG_CACHE_HOME: path.join(env.root, "cache"),
      XDG_RUNTIME_DIR: path.join(env.root, "runtime"),
      LANG: "C.UTF-8",
      LC_ALL: "C.UTF-8",
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      MESA_SHADER_CACHE_DISABLE: "true",
      BRENIK_TEST_PICKER_FILE: env.pickerFile,
      BRENIK_TEST_REVEAL_LOG: env.revealLog,
      BRENIK_TEST_COMMAND_LINK: env.commandLink,
      BRENIK_TEST_RESOURCE_DIR: path.dirname(APP),
      ...(options.seams ?? {}),
    };
    delete env.vars.WAYLAND_DISPLAY;
    delete env.vars.BRENIK_VAULT;

    env.port = await freePort();
    const driverLog = fs.openSync(path.join(env.root, "logs", "webdriver.log"), "a");
    env.driver = spawn("WebKitWebDriver", [`--port=${env.port}`, "--host=127.0.0.1"], {
      env: env.vars,
      stdio: ["ignore", driverLog, driverLog],
    });
    env.client = new Client(`http://127.0.0.1:${env.port}`);
    await waitUntil(
      async () => {
        if (env.driver.exitCode !== null) throw new Error("WebKitWebDriver exited");
        try {
          const s = await env.client.status();
          return s && s.ready !== false;
        } catch {
          return false;
        }
      },
      30_000,
      "WebKitWebDriver",
    );
    return env;
  }

  /**
   * Starts the program and opens a session on its main window. The text an
   * earlier session left unsaved is forgotten unless options.keepDrafts: each
   * session starts as a first start would.
   */
  async newSession(options = {}) {
    if (this.session) throw new Error("one session at a time");
    if (!options.keepDrafts) fs.rmSync(this.draftsPath, { force: true });
    const before = new Set(childrenOf(this.driver.pid));
    const session = await this.client.newSession({
      "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] },
    });
    this.session = session;
    this.appPid = childrenOf(this.driver.pid).find((p) => !before.has(p)) ?? null;
    await session.waitFor(async () => (await session.url()).startsWith("brenik://localhost/"), { what: "the app page" });
    await session.waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__brenik_bridge;"), {
      what: "the bridge",
    });
    return session;
  }

  /** Ends the session and makes sure the program is gone. */
  async endSession() {
    const session = this.session;
    this.session = null;
    if (session) await session.end().catch(() => {});
    const pid = this.appPid;
    this.appPid = null;
    if (pid && alive(pid)) {
      await waitUntil(async () => !alive(pid), 5_000, "the program to exit").catch(() => {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      });
      await waitUntil(async () => !alive(pid), 10_000, "the program to be killed");
    }
  }

  /** Runs fn with a fresh session (options as newSession's); on failure saves a screenshot as an artefact. */
  async withSession(testName, fn, options = {}) {
    const session = await this.newSession(options);
    try {
      return await fn(session);
    } catch (e) {
      await this.saveScreenshot(session, testName);
      throw e;
    } finally {
      await this.endSession();
    }
  }

  async saveScreenshot(session, testName) {
    try {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const png = await session.screenshot();
      const file = path.join(ARTIFACTS, `${this.name}-${testName.replace(/[^\w.-]+/g, "_")}.png`);
      fs.writeFileSync(file, Buffer.from(png, "base64"));
      console.error(`screenshot saved: ${file}`);
    } catch (e) {
      console.error(`no screenshot: ${e}`);
    }
  }

  /** Saves a screenshot once what moves on the page has come to rest and been painted. */
  async saveSettledScreenshot(session, name) {
    await session
      .waitFor(
        () => session.execute("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);"),
        { timeoutMs: 5_000, what: "animations to end" },
      )
      .catch(() => {});
    await session.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null))));");
    await this.saveScreenshot(session, name);
  }

  isAlive(pid) {
    return alive(pid);
  }

  /** Runs an X client (xwininfo, xprop) against this display. */
  x11(cmd, args) {
    const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: this.display }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
    return r.stdout;
  }

  async stop() {
    await this.endSession();
    for (const proc of [this.driver, this.xvfb]) {
      if (proc && proc.exitCode === null) {
        proc.kill("SIGTERM");
        await waitUntil(async () => proc.exitCode !== null || proc.signalCode !== null, 10_000, "a helper to exit").catch(() =>
          proc.kill("SIGKILL"),
        );
      }
    }
    // The program's web processes may still be finishing their writes.
    if (!process.env.BRENIK_E2E_KEEP) {
      fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  }
}
