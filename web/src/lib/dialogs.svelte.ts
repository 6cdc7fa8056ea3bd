// The page's one confirm dialog and one prompt dialog: the App shows them,
// every action replaces their texts and action.

export type Variant = "warning" | "error";

export class ConfirmState {
  visible = $state(false);
  title = $state("");
  message = $state("");
  variant: Variant = $state("warning");
  confirmText = $state("OK");
  private action: () => void = () => {};

  /** Shows a confirmation; action runs on confirm and must hide the dialog itself. */
  confirm(title: string, message: string, action: () => void, variant: Variant = "warning", confirmText = "OK") {
    this.title = title;
    this.message = message;
    this.variant = variant;
    this.confirmText = confirmText;
    this.action = action;
    this.visible = true;
  }

  /** A report whose only action is to go away. */
  alert(title: string, message: string, variant: Variant = "warning", confirmText = "OK") {
    this.confirm(title, message, () => this.hide(), variant, confirmText);
  }

  runConfirm() {
    this.action();
  }

  hide() {
    this.visible = false;
  }
}

export class PromptState {
  visible = $state(false);
  title = $state("");
  placeholder = $state("");
  value = $state("");
  confirmText = $state("OK");
  private action: ((text: string) => void) | null = null;

  show(title: string, placeholder: string, value: string, confirmText: string, action: (text: string) => void) {
    this.title = title;
    this.placeholder = placeholder;
    this.value = value;
    this.confirmText = confirmText;
    this.action = action;
    this.visible = true;
  }

  /** Enter or the confirm button: a blank text keeps the dialog open. */
  submit() {
    const text = this.value.trim();
    if (text === "" || this.action === null) return;
    const action = this.action;
    this.hide();
    action(text);
  }

  hide() {
    this.visible = false;
  }
}
