import { describe, expect, it } from "vitest";
import { audioFinding, videoFinding } from "../test/fixtures";
import type { Finding } from "../types";
import {
  findingAtPlayhead,
  jumpTime,
  markerGeometry,
  packAudioLanes,
  selectionSeekTime,
  timelineDuration,
  timelinePercent,
  type IndexedFinding,
} from "./timeline";

describe("timelinePercent", () => {
  it.each([
    [30, 120, 25],
    [-5, 120, 0],
    [500, 120, 100],
    [10, 0, 0],
    [10, -1, 0],
    [null, 120, 0],
  ])("%s s of %s s is %s %%", (seconds, duration, percent) => {
    expect(timelinePercent(seconds, duration)).toBe(percent);
  });
});

describe("timelineDuration", () => {
  it("prefers the report, then the scan's progress, then the player, else 0", () => {
    const report = { durationSeconds: 10 } as never;
    const progress = { durationSeconds: 20 } as never;
    expect(timelineDuration(report, progress, 30)).toBe(10);
    expect(timelineDuration({ durationSeconds: null } as never, progress, 30)).toBe(20);
    expect(timelineDuration(null, { durationSeconds: null } as never, 30)).toBe(30);
    expect(timelineDuration(null, null, null)).toBe(0);
  });
});

describe("markerGeometry", () => {
  it.each<[string, Finding, number, { left: number; width: number }]>([
    ["in the middle", videoFinding({ startSeconds: 25, endSeconds: 50 }), 100, { left: 25, width: 25 }],
    ["start equals end: no width of its own", videoFinding({ startSeconds: 40, endSeconds: 40 }), 100, { left: 40, width: 0 }],
    ["at the end: drawn at 99.5 %", videoFinding({ startSeconds: 100, endSeconds: 104 }), 100, { left: 99.5, width: 0 }],
    ["width from the uncapped start", videoFinding({ startSeconds: 99.8, endSeconds: 100 }), 100, { left: 99.5, width: 0.2 }],
    ["no duration: at the left edge", videoFinding({ startSeconds: 5, endSeconds: 9 }), 0, { left: 0, width: 0 }],
  ])("%s", (_, finding, duration, geometry) => {
    const got = markerGeometry(finding, duration);
    expect(got.left).toBeCloseTo(geometry.left, 9);
    expect(got.width).toBeCloseTo(geometry.width, 9);
  });
});

function indexed(findings: Finding[]): IndexedFinding[] {
  return findings.map((finding, index) => ({ index, finding }));
}

function lanesOf(findings: Finding[], duration: number): number[][] {
  return packAudioLanes(indexed(findings), duration).map((lane) => lane.map((item) => item.index));
}

describe("packAudioLanes", () => {
  const at = (start: number, end: number) => audioFinding({ kind: "audioDropout", startSeconds: start, endSeconds: end });

  it("puts the longer of two equal starts on the upper lane", () => {
    expect(lanesOf([at(10, 12), at(10, 30)], 100)).toEqual([[1], [0]]);
  });

  it("reuses a lane that ends exactly where the next finding starts", () => {
    expect(lanesOf([at(0, 10), at(10, 20), at(5, 15)], 100)).toEqual([[0, 1], [2]]);
  });

  it("packs short findings as 1.5 % long, so close dropouts take separate lanes", () => {
    // 0.1 s dropouts 1 s apart on a 100 s timeline: each reaches 1.5 %.
    expect(lanesOf([at(0, 0.1), at(1, 1.1), at(2, 2.1)], 100)).toEqual([[0, 2], [1]]);
  });

  it("opens a lane per finding when the timeline has no duration", () => {
    expect(lanesOf([at(0, 1), at(5, 6), at(9, 10)], 0)).toEqual([[0], [1], [2]]);
  });

  it("keeps report order among identical findings", () => {
    expect(lanesOf([at(3, 4), at(3, 4)], 100)).toEqual([[0], [1]]);
  });
});

describe("findingAtPlayhead", () => {
  const silent = audioFinding({ startSeconds: 0, endSeconds: 100 });
  const glitch = videoFinding({ kind: "possibleGlitch", startSeconds: 10, endSeconds: 11 });
  const black = videoFinding({ startSeconds: 10, endSeconds: 20 });
  const findings = [silent, glitch, black];

  it.each<[string, number | null, number, Finding | null]>([
    ["the selected finding when the playhead is inside it", 2, 10.5, black],
    ["else the first containing finding that is not a silent channel", null, 10.5, glitch],
    ["a selected finding that doesn't contain the playhead gives way", 1, 15, black],
    ["a silent channel only when nothing else is there", null, 50, silent],
    ["the end is outside the finding", 1, 100, null],
  ])("%s", (_, selected, position, expected) => {
    expect(findingAtPlayhead(findings, selected, position)).toBe(expected);
  });

  it("a finding whose end equals its start is never at the playhead", () => {
    const point = videoFinding({ startSeconds: 5, endSeconds: 5 });
    expect(findingAtPlayhead([point], 0, 5)).toBeNull();
  });
});

describe("seek targets", () => {
  it("selecting moves just inside the finding; a point finding exactly to its start", () => {
    expect(selectionSeekTime(videoFinding({ startSeconds: 5, endSeconds: 6 }))).toBe(5.000001);
    expect(selectionSeekTime(videoFinding({ startSeconds: 5, endSeconds: 5.0000001 }))).toBeCloseTo(5.00000005, 12);
    expect(selectionSeekTime(videoFinding({ startSeconds: 5, endSeconds: 5 }))).toBe(5);
  });

  it("plays from two seconds before, never before the start", () => {
    expect(jumpTime(videoFinding({ startSeconds: 12.5, endSeconds: 13 }))).toBe(10.5);
    expect(jumpTime(videoFinding({ startSeconds: 1.2, endSeconds: 3 }))).toBe(0);
  });
});
