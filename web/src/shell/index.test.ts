import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, isInShell, listen, mediaUrl, onDragDropEvent } from "./index";
import type { ShellTransport } from "./transport";

// A fake shell: records calls, answers listen with increasing ids, lets the
// test deliver channel messages.
function fakeShell() {
  const channels = new Map<number, (text: string) => void>();
  let next = 1;
  const calls: { cmd: string; args: unknown }[] = [];
  const shell: ShellTransport = {
    invoke: vi.fn(async (cmd: string, argsJson: string) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") return calls.length;
      if (cmd === "fail") throw "It failed.";
      return { echoed: args };
    }),
    registerChannel: (cb) => {
      const id = next++;
      channels.set(id, cb);
      return id;
    },
    unregisterChannel: (id) => {
      channels.delete(id);
    },
    mediaBase: "http://127.0.0.1:4000/secret/",
  };
  return { shell, channels, calls };
}

describe("shell module", () => {
  let fake: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    fake = fakeShell();
    (globalThis as { window?: unknown }).window = { __QC_SHELL__: fake.shell };
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("invokes with channels serialised by id and passes the error text through", async () => {
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    await expect(invoke("scan_movie", { method: "automatic", onProgress: channel })).resolves.toEqual({
      echoed: { method: "automatic", onProgress: { __qcChannel: channel.id } },
    });
    fake.channels.get(channel.id)?.("1");
    fake.channels.get(channel.id)?.("2");
    expect(got).toEqual([1, 2]);
    channel.close();
    expect(fake.channels.has(channel.id)).toBe(false);
    await expect(invoke("fail")).rejects.toBe("It failed.");
  });

  it("listens, delivers payloads and unlistens once", async () => {
    const payloads: unknown[] = [];
    const unlisten = await listen<string>("qc-check-for-updates", (e) => payloads.push(e.payload));
    const [channelId] = [...fake.channels.keys()];
    fake.channels.get(channelId!)?.(JSON.stringify({ event: "qc-check-for-updates", id: 1, payload: "x" }));
    expect(payloads).toEqual(["x"]);
    unlisten();
    unlisten();
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "qc-check-for-updates", eventId: 1 } },
    ]);
    expect(fake.channels.size).toBe(0);
  });

  it("turns the four shell drag events into drag-and-drop events", async () => {
    const seen: unknown[] = [];
    const stop = await onDragDropEvent((e) => seen.push(e));
    expect(fake.calls.map((c) => (c.args as { event: string }).event)).toEqual([
      "shell://drag-enter",
      "shell://drag-over",
      "shell://drag-drop",
      "shell://drag-leave",
    ]);
    const dropChannel = [...fake.channels.keys()][2]!;
    fake.channels.get(dropChannel)?.(
      JSON.stringify({ event: "shell://drag-drop", id: 3, payload: { paths: ["/m/a.mov"], position: { x: 4, y: 5 } } }),
    );
    expect(seen).toEqual([{ type: "drop", paths: ["/m/a.mov"], position: { x: 4, y: 5 } }]);
    stop();
    expect(fake.channels.size).toBe(0);
  });

  it("builds media addresses and knows whether it runs in the shell", () => {
    expect(isInShell()).toBe(true);
    expect(mediaUrl("movie-1")).toBe("http://127.0.0.1:4000/secret/movie-1");
    delete (globalThis as { window?: unknown }).window;
    expect(isInShell()).toBe(false);
    expect(() => mediaUrl("movie-1")).toThrow();
  });
});
