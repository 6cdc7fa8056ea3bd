// jsdom lays nothing out and has no ResizeObserver. A view's scroller (an
// element with data-view) watched for its size reports a box of 1000 by 800
// pixels and anything else 40 pixels of height, so a view that draws only
// what is near the screen draws a window's worth of rows. Every element counts
// as laid out (jsdom's offsetParent is always null).

class WindowSizedObserver {
  private callback: ResizeObserverCallback;

  constructor(callback: ResizeObserverCallback) {
    this.callback = callback;
  }

  observe(target: Element): void {
    const height = target.hasAttribute("data-view") ? 800 : 40;
    const rect = { x: 0, y: 0, top: 0, left: 0, width: 1000, height, right: 1000, bottom: height };
    const size = [{ inlineSize: 1000, blockSize: height }];
    const entry = { target, contentRect: { ...rect, toJSON: () => rect }, borderBoxSize: size, contentBoxSize: size, devicePixelContentBoxSize: size };
    queueMicrotask(() => this.callback([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver));
  }

  unobserve(): void {}

  disconnect(): void {}
}

globalThis.ResizeObserver ??= WindowSizedObserver as unknown as typeof ResizeObserver;

Object.defineProperty(HTMLElement.prototype, "offsetParent", {
  configurable: true,
  get(this: HTMLElement) {
    return this.parentElement;
  },
});
