// @vitest-environment jsdom
// How long the results take to draw with 5,000 findings on a three-hour movie.
// Run with `npx vitest bench --run`; not part of `vitest run`. jsdom is slower
// than the web view; dev/harness.tsx?bench=5000 measures in a real browser.
import { cleanup, render } from "@testing-library/react";
import { bench, describe, vi } from "vitest";
import { audioSummary } from "../test/fixtures";
import type { Finding, ScanReport } from "../types";
import { ScanPanel } from "./ScanPanel";

vi.mock("../shell", () => ({ mediaUrl: (key: string) => `http://media.test/${key}`, invoke: vi.fn() }));

const DURATION = 3 * 3600;

function manyFindings(count: number): ScanReport {
  const findings: Finding[] = [];
  for (let i = 0; i < count; i++) {
    const start = (i / count) * DURATION;
    findings.push(
      i % 3 === 2
        ? { kind: "audioDropout", startSeconds: start, endSeconds: start + 0.2, trackNumber: 2, channels: [1] }
        : { kind: i % 3 ? "blackPicture" : "possibleGlitch", startSeconds: start, endSeconds: start + 1 / 24, firstFrame: i, frameCount: 1, atBoundary: false },
    );
  }
  return { decoder: "ffmpeg", videoToolbox: false, frames: DURATION * 24, durationSeconds: DURATION, elapsedMs: 1, findings, audio: audioSummary({ checkedTracks: [2] }) };
}

const report = manyFindings(5000);
const noop = () => {};

describe("scan panel", () => {
  bench(
    "results with 5,000 findings",
    () => {
      render(
        <ScanPanel
          duration={DURATION}
          audio={[{ trackNumber: 2, codec: "aac", sampleRate: 48000, channels: 2, layout: "stereo", sample: null }]}
          progress={null}
          result={report}
          isScanning={false}
          hashPercent={null}
          exportStatus={null}
          review={{}}
          reviewWarning={null}
          onReview={noop}
          onExport={noop}
          onSkipIdentification={noop}
          exporting={false}
          busy={false}
          interruption={null}
          playbackOptions={{
            originalKey: "movie-1",
            compatibleKey: null,
            canPrepare: true,
            ffmpegAvailable: true,
            preparing: false,
            preparedSeconds: null,
            onPrepare: noop,
            onCancelPreparation: noop,
          }}
        />,
      );
      cleanup();
    },
    { iterations: 10, warmupIterations: 2 },
  );
});
