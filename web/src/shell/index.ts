// The page's side of the desktop shell: commands, channels, events, drag and
// drop and media addresses. Components use only this module, so tests mock it
// at this boundary.
import { transport, type ShellTransport } from "./transport";

function requireTransport(): ShellTransport {
  const t = transport();
  if (t === undefined) {
    throw new Error("The page is not running inside Morbakuvet QC.");
  }
  return t;
}

/** True when the page runs inside the desktop program. */
export function isInShell(): boolean {
  return transport() !== undefined;
}

/**
 * A channel the back end posts JSON messages on while a command runs. Passed
 * inside a command's arguments; it travels as `{"__qcChannel": id}`.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = requireTransport().registerChannel((text) => {
      this.onmessage(JSON.parse(text) as T);
    });
  }

  /** Stops delivery; later messages for this channel are dropped by the shell's side. */
  close(): void {
    transport()?.unregisterChannel(this.id);
  }

  toJSON(): { __qcChannel: number } {
    return { __qcChannel: this.id };
  }
}

/** Invokes a command; resolves with its answer or rejects with its error text (a string). */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = requireTransport();
  return (await t.invoke(cmd, JSON.stringify(args))) as T;
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to an event sent to the window "main"; answers a function that removes the listener. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const channel = new Channel<ShellEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    channel.close();
    invoke("plugin:event|unlisten", { event, eventId }).catch((error: unknown) => {
      console.error(`Removing the listener of ${event} failed:`, error);
    });
  };
}

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  /** Local file paths; empty for enter/over when the shell does not know them yet, and for leave. */
  paths: string[];
  position: { x: number; y: number };
}

const dragEvents = ["enter", "over", "drop", "leave"] as const;

/** Subscribes to the web view's drag-and-drop events; answers a function that unsubscribes. */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const unlisteners: UnlistenFn[] = [];
  try {
    for (const type of dragEvents) {
      unlisteners.push(
        await listen<{ paths?: string[]; position?: { x: number; y: number } }>(`shell://drag-${type}`, (e) => {
          handler({ type, paths: e.payload.paths ?? [], position: e.payload.position ?? { x: 0, y: 0 } });
        }),
      );
    }
  } catch (error) {
    unlisteners.forEach((u) => u());
    throw error;
  }
  return () => unlisteners.forEach((u) => u());
}

/** The address under which the player reads a playback key ("movie-1", "preview-1"). */
export function mediaUrl(key: string): string {
  return requireTransport().mediaBase + encodeURIComponent(key);
}
