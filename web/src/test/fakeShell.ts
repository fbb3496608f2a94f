// A stand-in for the page's shell module: commands are answered by the test,
// channels are kept so the test can post on them, drops are delivered to the
// current subscribers.

import { vi } from "vitest";
import type { DragDropEvent } from "../shell";

export class FakeChannel<T> {
  static all: FakeChannel<unknown>[] = [];
  readonly id: number;
  closed = false;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = FakeChannel.all.length + 1;
    FakeChannel.all.push(this as FakeChannel<unknown>);
  }

  close(): void {
    this.closed = true;
  }

  toJSON() {
    return { __qcChannel: this.id };
  }
}

export type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown);

/** A promise the test settles when it wants the command to end. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Thrown by an answer function to make the command fail with that text. */
export class Rejection {
  constructor(readonly text: string) {}
}

export function makeFakeShell() {
  const answers = new Map<string, CommandAnswer>();
  const dropSubscribers = new Set<(event: DragDropEvent) => void>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (!answers.has(cmd)) throw `no answer for ${cmd}`;
    const answer = answers.get(cmd);
    try {
      return await (typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer);
    } catch (error) {
      throw error instanceof Rejection ? error.text : error;
    }
  });
  return {
    invoke,
    Channel: FakeChannel,
    isInShell: () => true,
    listen: vi.fn(async () => () => {}),
    mediaUrl: (key: string) => `http://media.test/${key}`,
    onDragDropEvent: vi.fn(async (handler: (event: DragDropEvent) => void) => {
      dropSubscribers.add(handler);
      return () => dropSubscribers.delete(handler);
    }),
    // Test controls, not part of the module.
    answers,
    drop(paths: string[]) {
      for (const handler of [...dropSubscribers]) handler({ type: "drop", paths, position: { x: 0, y: 0 } });
    },
    calls(cmd: string) {
      return invoke.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args ?? {});
    },
    reset() {
      answers.clear();
      dropSubscribers.clear();
      invoke.mockClear();
      FakeChannel.all = [];
    },
  };
}
