// The page's reducer where a slip would outlive a movie: everything a movie's page gathered
// (its scan, review, playback copy, folded panels) starts anew with the next movie.
import { describe, expect, it } from "vitest";
import { defaultDeliverySettings } from "../lib/delivery";
import { audioSummary, audioTrack, videoFinding, videoTrack } from "../test/fixtures";
import type { OpenMovieResponse, ScanProgress } from "../types";
import { initialMovieState, initialPageState, pageReducer, type PageAction, type PageState } from "./pageState";

function opened(name: string): OpenMovieResponse {
  return {
    inspection: {
      fileName: name,
      fileBytes: 1,
      durationSeconds: 10,
      brand: "qt",
      elapsedMs: 5,
      video: videoTrack(),
      requiresPlaybackCopy: false,
      audio: [audioTrack(2, "stereo", 2)],
    },
    ffmpegAvailable: true,
    playbackKey: `movie-${name}`,
  };
}

const progress = { frames: 3 } as ScanProgress;
const run = (state: PageState, actions: PageAction[]) => actions.reduce(pageReducer, state);

describe("a new movie", () => {
  it("gets every piece of a movie's state from the initial value, and keeps the delivery preset without its track", () => {
    const settings = { ...defaultDeliverySettings("festival"), audioTrack: 2 };
    const used = run(initialPageState(), [
      { type: "opened", answer: opened("a.mov") },
      { type: "deliverySettingsChanged", settings },
      { type: "scanMethodChosen", method: "builtIn" },
      { type: "scanStarted" },
      { type: "scanProgress", progress },
      { type: "scanEnded", report: { findings: [videoFinding()], audio: audioSummary() } as never },
      { type: "identifyStarted" },
      { type: "hashProgress", percent: 40 },
      { type: "identified", fingerprint: "ab", choices: { k: "needsFix" }, warning: "w" },
      { type: "stopRequested" },
      { type: "exported" },
      { type: "preparationProgress", seconds: 3 },
      { type: "prepared", key: "preview-1" },
      { type: "taskEnded" },
    ]);
    used.review.pending.set("k", "intended");
    expect(used.scan.report).not.toBeNull();

    const next = pageReducer(used, { type: "opened", answer: opened("b.mov") });
    const { movie, task, error, dropNotice, deliverySettings, ...movieState } = next;
    expect(movieState).toEqual(initialMovieState());
    expect(next.review.pending).not.toBe(used.review.pending);
    expect(movie?.inspection.fileName).toBe("b.mov");
    expect([task, error, dropNotice]).toEqual([null, null, false]);
    expect(deliverySettings).toEqual({ ...settings, audioTrack: null });
  });
});
