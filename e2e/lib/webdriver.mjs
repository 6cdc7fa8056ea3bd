// A small W3C WebDriver client over Node's fetch: just what the tests use.

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(method, path, status, body) {
    super(`${method} ${path} -> ${status}: ${JSON.stringify(body?.value ?? body)}`);
    this.body = body;
  }
}

export class Client {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
  }

  async request(method, path, body, { timeoutMs = 60_000 } = {}) {
    const res = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = { value: text };
    }
    if (!res.ok) throw new WebDriverError(method, path, res.status, json);
    return json.value;
  }

  status() {
    return this.request("GET", "/status", undefined, { timeoutMs: 2_000 });
  }

  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } }, { timeoutMs: 120_000 });
    const session = new Session(this, value.sessionId);
    await session.cmd("POST", "/timeouts", { script: SCRIPT_TIMEOUT_MS });
    return session;
  }
}

// How long a script may run in the page: a sweep through a long view on a
// loaded machine takes well over the driver's default of 30 s.
export const SCRIPT_TIMEOUT_MS = 120_000;

export class Session {
  constructor(client, id) {
    this.client = client;
    this.id = id;
  }

  cmd(method, path, body, opts) {
    return this.client.request(method, `/session/${this.id}${path}`, body, opts);
  }

  end() {
    return this.client.request("DELETE", `/session/${this.id}`, undefined, { timeoutMs: 30_000 });
  }

  title() {
    return this.cmd("GET", "/title");
  }

  url() {
    return this.cmd("GET", "/url");
  }

  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }

  screenshot() {
    return this.cmd("GET", "/screenshot");
  }

  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }

  windowHandle() {
    return this.cmd("GET", "/window");
  }

  switchToWindow(handle) {
    return this.cmd("POST", "/window", { handle });
  }

  closeWindow() {
    return this.cmd("DELETE", "/window");
  }

  /** Runs a function body in the page; its return value (awaited if a promise) comes back. */
  execute(script, args = []) {
    // The async form works everywhere: the body's value, awaited, goes to the callback.
    const wrapped = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (function () { ${script} }).apply(null, args))
        .then((v) => done({ ok: true, v: v === undefined ? null : v }),
              (e) => done({ ok: false, e: String(e && e.stack ? e.stack : e) }));`;
    return this.cmd("POST", "/execute/async", { script: wrapped, args }, { timeoutMs: SCRIPT_TIMEOUT_MS + 10_000 }).then((r) => {
      if (!r || !r.ok) throw new Error(`script failed: ${r ? r.e : "no result"}`);
      return r.v;
    });
  }

  /** Calls a command through the page's bridge: {ok: true, value} or {ok: false, error}. */
  invoke(cmd, args = {}) {
    return this.execute(
      `return window.__brenik_bridge.invoke(arguments[0], arguments[1])
         .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));`,
      [cmd, args],
    );
  }

  async find(css) {
    const value = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }

  /**
   * Clicks the first element matching css whose text contains text, once it
   * is shown (a row of a long view stays hidden until it is measured); one
   * drawn anew between finding and clicking is found again.
   */
  clickText(css, text, { timeoutMs = 30_000 } = {}) {
    return this.waitFor(
      async () => {
        const id = await this.findByText(css, text);
        if (!id || !(await this.cmd("GET", `/element/${id}/displayed`))) return false;
        await this.clickElement(id);
        return true;
      },
      { timeoutMs, what: `${css} "${text}"` },
    );
  }

  /** The first element matching css whose text contains text (trimmed, case-sensitive), or null. */
  async findByText(css, text) {
    const found = await this.execute(
      `for (const el of document.querySelectorAll(arguments[0])) if (el.textContent.includes(arguments[1])) return el;
       return null;`,
      [css, text],
    );
    return found ? found[ELEMENT] : null;
  }

  clickElement(id) {
    return this.cmd("POST", `/element/${id}/click`, {});
  }

  /** Types into the element (a field or an editable region). */
  async sendKeys(css, text) {
    return this.cmd("POST", `/element/${await this.find(css)}/value`, { text });
  }

  /**
   * A right click on the element's centre, as the page sees it. Sent as a
   * contextmenu event: WebKitWebDriver's own right-button release arrives in
   * the page as a primary click, which no real right click produces.
   */
  contextClick(id) {
    return this.execute(
      `const el = arguments[0];
       const r = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent("contextmenu", {
         bubbles: true, cancelable: true, button: 2, buttons: 2,
         clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
       return null;`,
      [{ [ELEMENT]: id }],
    );
  }

  async text(css) {
    return this.cmd("GET", `/element/${await this.find(css)}/text`);
  }

  async click(css) {
    return this.cmd("POST", `/element/${await this.find(css)}/click`, {});
  }

  /** Polls fn until it returns a truthy value or the deadline passes. */
  async waitFor(fn, { timeoutMs = 15_000, what = "condition" } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await fn();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
