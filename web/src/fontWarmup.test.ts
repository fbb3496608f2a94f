// @vitest-environment jsdom
// The hidden font sample: out of sight, out of the accessibility tree, made once.
import { afterEach, describe, expect, it } from "vitest";
import { warmFonts } from "./fontWarmup";

afterEach(() => document.body.replaceChildren());

describe("warming the fonts", () => {
  it("lays out one hidden sample per face and size, hidden from assistive technology, once", () => {
    warmFonts(document);
    warmFonts(document);
    const boxes = document.querySelectorAll(".font-warmup");
    expect(boxes).toHaveLength(1);
    const box = boxes[0] as HTMLElement;
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.style.visibility).toBe("hidden");
    expect(box.style.pointerEvents).toBe("none");
    expect(box.querySelectorAll("button, a, input, [tabindex]")).toHaveLength(0);
    const fonts = new Set([...box.querySelectorAll("span")].map((span) => span.style.font));
    expect(fonts.size).toBe(box.querySelectorAll("span").length);
    expect(fonts.size).toBeGreaterThan(0);
  });
});
