import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it, vi } from "vitest";
import { PromptState } from "../lib/dialogs.svelte";
import PromptDialog from "./PromptDialog.svelte";

function setup(value: string) {
  const prompt = new PromptState();
  const action = vi.fn();
  prompt.show("Rename note", "New title", value, "Rename", action);
  const onCancel = vi.fn(() => prompt.hide());
  render(PromptDialog, {
    visible: true,
    title: prompt.title,
    placeholder: prompt.placeholder,
    value: prompt.value,
    confirmText: prompt.confirmText,
    onSubmit: () => {
      prompt.value = (screen.getByRole("textbox") as HTMLInputElement).value;
      prompt.submit();
    },
    onCancel,
  });
  return { prompt, action, onCancel, field: screen.getByRole<HTMLInputElement>("textbox") };
}

describe("PromptDialog", () => {
  it("stays open with a disabled button for a text of spaces", async () => {
    const { prompt, action, field } = setup("   ");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Rename" }).disabled).toBe(true);
    await fireEvent.submit(field.form!);
    expect(action).not.toHaveBeenCalled();
    expect(prompt.visible).toBe(true);
  });

  it("submits the trimmed text once and hides", async () => {
    const { prompt, action, field } = setup("Plan");
    expect(field.placeholder).toBe("New title");
    await fireEvent.input(field, { target: { value: "  Big Plan " } });
    await fireEvent.click(screen.getByRole("button", { name: "Rename" }));
    expect(action.mock.calls).toEqual([["Big Plan"]]);
    expect(prompt.visible).toBe(false);
  });

  it("Escape, Cancel and the backdrop cancel; the card does not", async () => {
    const { onCancel, field, action } = setup("Plan");
    const bubbled = vi.fn();
    document.addEventListener("keydown", bubbled);
    await fireEvent.keyDown(field, { key: "Escape" });
    document.removeEventListener("keydown", bubbled);
    expect(bubbled).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole("heading"));
    expect(onCancel).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await fireEvent.click(screen.getByRole("dialog"));
    expect(onCancel).toHaveBeenCalledTimes(3);
    expect(action).not.toHaveBeenCalled();
  });
});
