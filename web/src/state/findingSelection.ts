// Which finding of one report is selected, kept outside React's props so that a
// selection redraws the two rows and the two markers it concerns rather than
// every row and marker of a list that may hold thousands.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";

type Listener = () => void;

export class FindingSelection {
  #selected: number | null = null;
  readonly #everyone = new Set<Listener>();
  readonly #byIndex = new Map<number, Set<Listener>>();

  readonly get = (): number | null => this.#selected;

  set(index: number | null): void {
    const previous = this.#selected;
    if (previous === index) return;
    this.#selected = index;
    for (const changed of [previous, index]) {
      if (changed !== null) this.#byIndex.get(changed)?.forEach((listener) => listener());
    }
    this.#everyone.forEach((listener) => listener());
  }

  /** Told of every change. */
  readonly subscribe = (listener: Listener): (() => void) => {
    this.#everyone.add(listener);
    return () => this.#everyone.delete(listener);
  };

  /** Told only when the finding at `index` becomes or stops being the selected one. */
  subscribeTo(index: number, listener: Listener): () => void {
    let listeners = this.#byIndex.get(index);
    if (listeners === undefined) {
      listeners = new Set();
      this.#byIndex.set(index, listeners);
    }
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0) this.#byIndex.delete(index);
    };
  }
}

export function useSelectedFinding(selection: FindingSelection): number | null {
  return useSyncExternalStore(selection.subscribe, selection.get);
}

export function useIsSelected(selection: FindingSelection, index: number): boolean {
  const subscribe = useCallback((listener: Listener) => selection.subscribeTo(index, listener), [selection, index]);
  return useSyncExternalStore(subscribe, () => selection.get() === index);
}

/** Time (ms) one frame's batch may take to render, style and lay out; painting comes on top. */
const BATCH_BUDGET_MS = 12;
const FIRST_BATCH = 40;
const MIN_BATCH = 100;
const MAX_BATCH = 2000;

/**
 * How many of `total` items to draw: a first batch at once and the rest a batch
 * per animation frame, each batch sized by what the last one cost, so that
 * thousands of findings arrive within a fraction of a second without a frame
 * held up. Every item is drawn in the end; nothing is paged.
 */
export function useProgressiveCount(total: number): number {
  const [count, setCount] = useState(() => Math.min(total, FIRST_BATCH));
  const batch = useRef(FIRST_BATCH);
  useEffect(() => {
    if (count >= total) return undefined;
    const handle = requestAnimationFrame(() => {
      const size = Math.round(batch.current);
      const start = performance.now();
      // Drawn and laid out within this frame (once per batch, as the frame would
      // anyway), so that what it cost is known before the next one.
      flushSync(() => setCount((shown) => Math.min(total, shown + size)));
      void document.documentElement.offsetHeight;
      const cost = Math.max(performance.now() - start, 0.1);
      batch.current = Math.min(MAX_BATCH, Math.max(MIN_BATCH, size * Math.min(2, BATCH_BUDGET_MS / cost)));
    });
    return () => cancelAnimationFrame(handle);
  }, [count, total]);
  return Math.min(count, total);
}
