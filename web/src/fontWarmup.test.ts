// @vitest-environment jsdom
// The hidden font samples: out of sight, out of the accessibility tree, one face at a
// time between frames, once a page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OPEN_MOVIE_FONTS, resetFontWarming, warmFontsBetweenFrames } from "./fontWarmup";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] }));
afterEach(() => {
  vi.useRealTimers();
  resetFontWarming();
  document.body.replaceChildren();
});

// A frame (16 ms with fake timers) and the task queued from it.
const nextFrame = () => vi.advanceTimersByTime(17);
const samples = () => [...document.querySelectorAll<HTMLElement>(".font-warmup span")];

describe("warming the fonts", () => {
  it("lays out one hidden sample a frame, each face once, in a box hidden from assistive technology", () => {
    warmFontsBetweenFrames(document, ["600 12px serif", "400 14px monospace"]);
    warmFontsBetweenFrames(document, ["700 20px serif"]);
    expect(samples()).toHaveLength(0); // nothing before the page's next frame
    nextFrame();
    expect(samples().map((s) => s.style.font)).toEqual(["600 12px serif"]);
    nextFrame();
    nextFrame();
    expect(samples().map((s) => s.style.font)).toEqual(["600 12px serif", "400 14px monospace"]);

    const boxes = document.querySelectorAll<HTMLElement>(".font-warmup");
    expect(boxes).toHaveLength(1);
    const box = boxes[0]!;
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect([box.style.visibility, box.style.pointerEvents, box.style.overflow]).toEqual(["hidden", "none", "hidden"]);
    expect(box.querySelectorAll("button, a, input, [tabindex]")).toHaveLength(0);
  });

  it("names each face it warms once", () => {
    expect(new Set(OPEN_MOVIE_FONTS).size).toBe(OPEN_MOVIE_FONTS.length);
  });
});
