import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeBridge } from "../lib/fake-bridge";
import CliDialog from "./CliDialog.svelte";

afterEach(() => {
  delete window.__brenik_bridge;
});

const status = () => document.querySelector(".status")?.textContent ?? null;

describe("CliDialog", () => {
  it("installs once while busy and shows the two-line outcome", async () => {
    const reply = deferred<string>();
    const bridge = new FakeBridge().on("install_cli", () => reply.promise);
    render(CliDialog, { visible: true });
    expect(status()).toBeNull();
    const install = screen.getByRole<HTMLButtonElement>("button", { name: "Install" });
    await fireEvent.click(install);
    await fireEvent.click(install);
    expect(status()).toBe("Installing…");
    expect(install.disabled).toBe(true);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Close" }).disabled).toBe(false);
    reply.resolve("symlinked /usr/local/bin/brenik -> /app/resources/brenik-cli");
    await waitFor(() =>
      expect(status()).toBe("Installed at /usr/local/bin/brenik\nsymlinked /usr/local/bin/brenik -> /app/resources/brenik-cli"),
    );
    expect(bridge.args("install_cli")).toEqual([{}]);
  });

  it.each([
    ["uninstall_cli", "Uninstall", null, "Removed /usr/local/bin/brenik"],
    ["uninstall_cli", "Uninstall", "IO error: Permission denied", "Failed: IO error: Permission denied"],
    ["install_cli", "Install", "IO error: bundled CLI not found at /x", "Failed: IO error: bundled CLI not found at /x"],
  ])("%s (%s) failing with %s", async (cmd, label, error, text) => {
    new FakeBridge().on(cmd, () => {
      if (error) throw error;
      return null;
    });
    render(CliDialog, { visible: true });
    await fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(status()).toBe(text));
  });

  it("Close, the overlay and Escape close it; clicks in the card do not", async () => {
    const onClose = vi.fn();
    render(CliDialog, { visible: true, onClose });
    await fireEvent.click(screen.getByRole("heading"));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await fireEvent.click(screen.getByRole("dialog"));
    await fireEvent.keyDown(screen.getByRole("button", { name: "Install" }), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
