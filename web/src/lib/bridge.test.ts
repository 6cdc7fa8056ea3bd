import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendError, convertFileSrc, errorKind, invoke, onBeforeClose, open } from "./bridge";

function installBridge(impl: (cmd: string, args?: unknown, answered?: () => void) => Promise<unknown>) {
  const bridge = { invoke: vi.fn(impl), onBeforeClose: vi.fn(), onShortcut: vi.fn(), onLink: vi.fn(), onEvent: vi.fn() };
  window.__brenik_bridge = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__brenik_bridge;
});

describe("invoke", () => {
  it("passes the command and its arguments and returns the reply", async () => {
    const bridge = installBridge(async () => [{ path: "a.html" }]);
    await expect(invoke("list_notes")).resolves.toEqual([{ path: "a.html" }]);
    await invoke("open_note", { path: "a.html" });
    const answered = () => {};
    await invoke("open_vault", { path: "/v" }, answered);
    expect(bridge.invoke.mock.calls).toEqual([
      ["list_notes", {}, undefined],
      ["open_note", { path: "a.html" }, undefined],
      ["open_vault", { path: "/v" }, answered],
    ]);
  });

  it("rejects with the error's display text", async () => {
    const cases: [unknown, string][] = [
      ["Note not found: a.html", "Note not found: a.html"],
      [new Error("boom"), "boom"],
      [42, "42"],
    ];
    for (const [thrown, text] of cases) {
      installBridge(() => Promise.reject(thrown));
      await expect(invoke("open_note", { path: "a.html" })).rejects.toBe(text);
    }
  });

  it("rejects with the kind the program named, reading as the display text", async () => {
    installBridge(() => Promise.reject({ kind: "already_exists", message: "Note already exists: a.html" }));
    const error = await invoke("create_note", { title: "a" }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BackendError);
    expect(errorKind(error)).toBe("already_exists");
    expect(`${error}`).toBe("Note already exists: a.html");
    expect(errorKind("Note already exists: a.html")).toBeUndefined();
  });

  it("rejects outside the program", async () => {
    await expect(invoke("list_notes")).rejects.toBe("IPC bridge unavailable");
  });
});

describe("convertFileSrc", () => {
  it.each([
    ["/home/u/vault/cover.png", "brenik-file://localhost/%2Fhome%2Fu%2Fvault%2Fcover.png"],
    ["/v/a b/é#?.jpg", "brenik-file://localhost/%2Fv%2Fa%20b%2F%C3%A9%23%3F.jpg"],
  ])("%s", (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
  });
});

describe("open", () => {
  it("sends the options to the picker and returns its answer", async () => {
    const bridge = installBridge(async () => "/home/u/vault");
    await expect(open({ directory: true, title: "Open a folder" })).resolves.toBe("/home/u/vault");
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { directory: true, title: "Open a folder" },
    }, undefined);
    bridge.invoke.mockResolvedValueOnce(null);
    await expect(open()).resolves.toBeNull();
  });
});

describe("onBeforeClose", () => {
  it("registers with the program and is harmless outside it", () => {
    const fn = () => {};
    onBeforeClose(fn);
    const bridge = installBridge(async () => null);
    onBeforeClose(fn);
    expect(bridge.onBeforeClose).toHaveBeenCalledWith(fn);
  });
});
