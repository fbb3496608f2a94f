// Stand-in for the scan panel: the props the page shell hands it, and a plain
// rendering of them so the page is usable until the full panel arrives.

import type { ReactNode } from "react";
import { decisionLabel, findingKey, findingName, reviewDecisionOf } from "../lib/findings";
import { timeText } from "../lib/format";
import type { Interruption, ReviewChoice, ReviewChoices } from "../pageState";
import type { AudioTrack, Finding, ScanProgress, ScanReport } from "../types";
import type { PlaybackOptions } from "./playbackOptions";

export interface ScanPanelProps {
  /** The inspection's `durationSeconds`. */
  duration: number | null;
  /** The inspection's audio tracks. */
  audio: readonly AudioTrack[];
  /** The last progress message of the running or last scan. */
  progress: ScanProgress | null;
  /** Null while a scan runs, else the last completed report (or null). */
  result: ScanReport | null;
  isScanning: boolean;
  /** Fingerprinting percent while the movie is identified, else null. */
  hashPercent: number | null;
  exportStatus: string | null;
  review: ReviewChoices;
  reviewWarning: string | null;
  /** Records a choice; "" means back to unreviewed. */
  onReview: (finding: Finding, choice: ReviewChoice) => void;
  onExport: () => void;
  /** Stops the running scan or identification. */
  onSkipIdentification: () => void;
  exporting: boolean;
  busy: boolean;
  interruption: Interruption;
  playbackOptions: PlaybackOptions;
  /** The scan button. */
  actions: ReactNode;
  /** The FFmpeg help for scanning, when needed, and the scan details block. */
  children?: ReactNode;
}

export function ScanPanel(props: ScanPanelProps) {
  const { result } = props;
  return (
    <section className="panel scan-panel" aria-label="Scan">
      <div className="panel-header">
        <h2 className="panel-title">{result === null ? "Picture and sound" : "Scan results"}</h2>
        {props.actions}
      </div>
      {props.isScanning && (
        <p className="muted">
          {props.progress === null ? "Preparing scan…" : `${timeText(props.progress.scannedSeconds)} scanned`}
        </p>
      )}
      {props.interruption === "cancelled" && (
        <p className="muted" role="status">
          {result === null ? "Scan cancelled." : "Scan cancelled. Showing the previous findings."}
        </p>
      )}
      {result !== null && (
        <>
          {props.reviewWarning !== null && (
            <p className="muted" role="status">
              {props.reviewWarning}
            </p>
          )}
          <ol className="placeholder-findings">
            {result.findings.map((f, i) => (
              <li key={i}>
                {findingName(f)} at {timeText(f.startSeconds)}
                {` · ${decisionLabel(reviewDecisionOf(props.review, findingKey(f)))}`}
              </li>
            ))}
          </ol>
          {props.hashPercent !== null && (
            <p className="muted">
              Remembering review choices · {Math.floor(props.hashPercent)}%{" "}
              <button type="button" className="secondary" onClick={props.onSkipIdentification}>
                Skip remembering choices
              </button>
            </p>
          )}
          <div className="export-controls">
            <button type="button" className="secondary" disabled={props.busy} onClick={props.onExport}>
              {props.exporting ? "Saving review…" : "Export review…"}
            </button>
            <span className="muted">Markdown (.md)</span>
          </div>
          {props.exportStatus !== null && <p role="status">{props.exportStatus}</p>}
        </>
      )}
      {props.children}
    </section>
  );
}
