import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it, vi } from "vitest";
import ConfirmDialog from "./ConfirmDialog.svelte";

function setup(props: Record<string, unknown> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(ConfirmDialog, { visible: true, onConfirm, onCancel, ...props });
  return { onConfirm, onCancel };
}

describe("ConfirmDialog", () => {
  it("shows nothing while hidden", () => {
    render(ConfirmDialog, {});
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("defaults to a primary OK and a Cancel button", () => {
    setup({ message: "Sure?" });
    expect(screen.getByRole("heading").textContent).toBe("Confirm");
    const ok = screen.getByRole("button", { name: "OK" });
    expect(ok.className).toContain("btn-primary");
    expect(screen.getByRole("button", { name: "Cancel" }).className).toContain("btn-ghost");
  });

  it.each([
    [{ variant: "error", confirmText: "Delete" }, "Delete", "btn-danger"],
    [{ variant: "warning", confirmText: "Move" }, "Move", "btn-primary"],
  ])("variant %o", (props, label, cls) => {
    setup(props);
    expect(screen.getByRole("button", { name: label }).className).toContain(cls);
  });

  it("hides the cancel button for an empty cancel text", () => {
    setup({ cancelText: "" });
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["OK"]);
  });

  it("keeps line breaks of the message", () => {
    setup({ message: "one\n\ntwo" });
    const message = document.querySelector(".message") as HTMLElement;
    expect(message.textContent).toBe("one\n\ntwo");
  });

  it("buttons call their callbacks; the overlay does nothing", async () => {
    const { onConfirm, onCancel } = setup();
    await fireEvent.click(screen.getByRole("dialog"));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{}, "Cancel"],
    [{ cancelText: "" }, "OK"],
  ])("takes the focus from the page as it opens, on its safe answer (%o)", (props, focused) => {
    const outside = document.createElement("input");
    document.body.appendChild(outside);
    outside.focus();
    setup(props);
    expect(document.activeElement?.textContent).toBe(focused);
    outside.remove();
  });

  it("Escape cancels and Enter confirms inside the dialog", async () => {
    const { onConfirm, onCancel } = setup();
    const dialog = screen.getByRole("dialog");
    await fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(dialog, { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(document.body, { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("Enter on a focused button acts once, through that button only", async () => {
    // A browser turns Enter on a focused button into its click; the key
    // handler must not act as well.
    const { onConfirm, onCancel } = setup();
    const press = async (button: HTMLElement) => {
      button.focus();
      const handled = !(await fireEvent.keyDown(button, { key: "Enter" }));
      if (!handled) await fireEvent.click(button);
    };
    await press(screen.getByRole("button", { name: "Cancel" }));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledTimes(1);
    await press(screen.getByRole("button", { name: "OK" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
