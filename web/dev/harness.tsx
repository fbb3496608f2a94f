// Renders the scan panel alone with a real scan report, for looking at it in
// a browser. Not part of the page's build. Query parameters:
//   state=results|scanning|cancelled|idle|copy|preparing   hash=PERCENT
//   bench=N   N findings on a three-hour movie; writes the render times into #bench
//
// Set up (from web/): put `qc-bench scan MOVIE` into dev/data/report.json and
// `qc-bench inspect MOVIE` into dev/data/inspection.json, then
//   HARNESS_OUT=/tmp/x npx vite build -c dev/vite.config.ts
//   mkdir /tmp/x/media && ln -s MOVIE /tmp/x/media/movie-1
//   HARNESS_OUT=/tmp/x npx vite preview -c dev/vite.config.ts
// and open /harness.html (the preview server answers byte ranges, as the player needs).
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
// The page's own stylesheet first, as main.tsx has it, so the panel looks here as it does in
// the program.
import "../src/styles.css";
import { ScanPanel, type ScanPanelProps } from "../src/components/ScanPanel";
import type { ReviewDecision } from "../src/lib/findings";
import { findingKey } from "../src/lib/findings";
import type { Finding, MovieInspection, ScanProgress, ScanReport } from "../src/types";
import inspectionJson from "./data/inspection.json";
import reportJson from "./data/report.json";

window.__QC_SHELL__ = {
  invoke: () => Promise.reject("The harness has no back end."),
  registerChannel: () => 1,
  unregisterChannel: () => {},
  mediaBase: new URL("./media/", location.href).href,
};

const params = new URLSearchParams(location.search);
const state = params.get("state") ?? "results";
const inspection = inspectionJson as unknown as MovieInspection;
const realReport = reportJson as unknown as ScanReport;

function benchReport(count: number): ScanReport {
  const duration = 3 * 3600;
  const findings: Finding[] = [];
  for (let i = 0; i < count; i++) {
    const start = (i / count) * duration;
    if (i % 3 === 2) {
      findings.push({ kind: "audioDropout", startSeconds: start, endSeconds: start + 0.2, trackNumber: 2, channels: [1 + (i % 2)] });
    } else {
      findings.push({
        kind: i % 3 === 0 ? "possibleGlitch" : "blackPicture",
        startSeconds: start,
        endSeconds: start + 1 / 24,
        firstFrame: Math.round(start * 24) + 1,
        frameCount: 1,
        atBoundary: false,
      });
    }
  }
  return { ...realReport, durationSeconds: duration, frames: duration * 24, findings };
}

const progress: ScanProgress = {
  decoder: "ffmpeg",
  videoToolbox: false,
  frames: 623,
  scannedSeconds: 25.96,
  durationSeconds: inspection.durationSeconds,
  retrying: false,
  optimizing: params.has("optimizing"),
  audioTrack: null,
  audioTrackIndex: null,
  audioTrackCount: inspection.audio.length,
};

function Harness({ report }: { report: ScanReport }) {
  const [review, setReview] = useState<Record<string, ReviewDecision>>({});
  const props: ScanPanelProps = {
    duration: report.durationSeconds ?? inspection.durationSeconds,
    audio: inspection.audio,
    progress: state === "scanning" || state === "cancelled" ? progress : null,
    result: state === "results" || state === "copy" || state === "preparing" ? report : null,
    isScanning: state === "scanning",
    hashPercent: params.has("hash") ? Number(params.get("hash")) : null,
    exportStatus: null,
    review,
    reviewWarning: null,
    onReview: (finding, choice) =>
      setReview((old) => {
        const next = { ...old };
        if (choice === "") delete next[findingKey(finding)];
        else next[findingKey(finding)] = choice;
        return next;
      }),
    onExport: () => {},
    onSkipIdentification: () => {},
    exporting: false,
    busy: state === "scanning",
    interruption: state === "cancelled" ? "cancelled" : null,
    playbackOptions: {
      originalKey: state === "copy" || state === "preparing" ? null : "movie-1",
      compatibleKey: null,
      canPrepare: true,
      ffmpegAvailable: true,
      preparing: state === "preparing",
      preparedSeconds: state === "preparing" ? 21 : null,
      onPrepare: () => {},
      onCancelPreparation: () => {},
    },
    actions: <button type="button" className={state === "scanning" ? "secondary" : ""}>{state === "scanning" ? "Cancel scan" : "Scan movie"}</button>,
  };
  return (
    <main>
      <ScanPanel {...props} />
    </main>
  );
}

const root = createRoot(document.getElementById("root")!);
const benchCount = Number(params.get("bench") ?? 0);
if (benchCount > 0) {
  const report = benchReport(benchCount);
  const t0 = performance.now();
  flushSync(() => root.render(<Harness report={report} />));
  const t1 = performance.now();
  void document.body.offsetHeight;
  const t2 = performance.now();
  requestAnimationFrame(async () => {
    const t3 = performance.now();
    // Then what following the player costs: the position moves, the playheads
    // and frame status follow, the markers and rows stay as they are.
    // Let the rows that follow the first ones arrive before measuring.
    for (let i = 0; i < 30; i++) await new Promise((r) => requestAnimationFrame(r));
    const rows = document.querySelectorAll(".finding-row").length;
    const scrubber = document.querySelector<HTMLInputElement>(".timeline-scrubber")!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const steps = 60;
    let updateMs = 0;
    for (let i = 1; i <= steps; i++) {
      const u0 = performance.now();
      flushSync(() => {
        setValue.call(scrubber, String((i / steps) * 3 * 3600));
        scrubber.dispatchEvent(new Event("input", { bubbles: true }));
      });
      void document.body.offsetHeight;
      updateMs += performance.now() - u0;
      await new Promise((r) => requestAnimationFrame(r));
    }
    const out = document.createElement("pre");
    out.id = "bench";
    out.textContent =
      `findings=${benchCount} render_ms=${(t1 - t0).toFixed(1)} layout_ms=${(t2 - t1).toFixed(1)} ` +
      `first_frame_ms=${(t3 - t0).toFixed(1)} position_update_ms=${(updateMs / steps).toFixed(2)} ` +
      `rows=${rows} buttons=${document.querySelectorAll("button").length}`;
    document.body.prepend(out);
  });
} else {
  root.render(
    <StrictMode>
      <Harness report={realReport} />
    </StrictMode>,
  );
}
