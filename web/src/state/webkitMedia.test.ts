// The page's answers to the web view player's stall after a seek: restart a
// playing element that stands still without data, and nothing else.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STALL_CHECKS, STALL_CHECK_MS, recoverFromStalls } from "./webkitMedia";

interface Element {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  error: { code: number } | null;
  pause: () => void;
  play: () => Promise<void>;
}

function element(overrides: Partial<Element> = {}): Element {
  const video: Element = {
    currentTime: 1,
    paused: false,
    ended: false,
    seeking: false,
    readyState: 2,
    error: null,
    pause: vi.fn(() => void (video.paused = true)),
    play: vi.fn(() => {
      video.paused = false;
      return Promise.resolve();
    }),
    ...overrides,
  };
  return video;
}

const watch = (video: Element, onRestart?: () => void) =>
  recoverFromStalls(video as unknown as HTMLVideoElement, onRestart);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a playing element that stands still", () => {
  it("is paused and played again once it has not moved for the whole wait, and again if it stays", () => {
    const video = element();
    const onRestart = vi.fn();
    const stop = watch(video, onRestart);
    vi.advanceTimersByTime(STALL_CHECK_MS * STALL_CHECKS - 1);
    expect(video.pause).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(video.pause).toHaveBeenCalledTimes(1);
    expect(onRestart).toHaveBeenCalledTimes(1);
    expect(video.play).toHaveBeenCalledTimes(1);
    expect(video.paused).toBe(false);
    vi.advanceTimersByTime(STALL_CHECK_MS * STALL_CHECKS);
    expect(video.play).toHaveBeenCalledTimes(2);
    expect(onRestart).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(STALL_CHECK_MS * STALL_CHECKS * 4);
    expect(video.play).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Partial<Element>]>([
    ["paused", { paused: true }],
    ["at its end", { ended: true }],
    ["seeking", { seeking: true }],
    ["with data to go on", { readyState: 3 }],
    // A decode or network error leaves it unpaused, yet it will never move again.
    ["after an error", { error: { code: 3 } }],
  ])("is left alone while %s", (_name, state) => {
    const video = element(state);
    const stop = watch(video);
    vi.advanceTimersByTime(STALL_CHECK_MS * STALL_CHECKS * 4);
    expect(video.pause).not.toHaveBeenCalled();
    expect(video.play).not.toHaveBeenCalled();
    stop();
  });

  it("is left alone while it moves, however slowly", () => {
    const video = element();
    const stop = watch(video);
    for (let i = 0; i < STALL_CHECKS * 4; i++) {
      video.currentTime += 0.001;
      vi.advanceTimersByTime(STALL_CHECK_MS);
    }
    expect(video.play).not.toHaveBeenCalled();
    stop();
  });

  it("a refused restart leaves the element paused and throws nothing", async () => {
    const video = element({ play: vi.fn(() => Promise.reject(new DOMException("refused", "NotAllowedError"))) });
    const stop = watch(video);
    vi.advanceTimersByTime(STALL_CHECK_MS * STALL_CHECKS);
    await Promise.resolve();
    expect(video.paused).toBe(true);
    stop();
  });
});
