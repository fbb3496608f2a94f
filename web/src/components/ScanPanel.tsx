// The working area for one open movie: the scan and its progress, the player
// over the movie timeline, and after a scan the findings, their review
// choices and the export.

import { useCallback, useMemo, useState, type ReactNode } from "react";
import { findingKey, findingLocation, findingName, type ReviewDecision } from "../lib/findings";
import { MISSING_VALUE, timeText } from "../lib/format";
import type { PendingChoice } from "../lib/reviewStorage";
import {
  progressFill,
  progressLine,
  progressPercent,
  scanStatusText,
  summaryText,
} from "../lib/scanProgress";
import {
  findingAtPlayhead,
  findingsOfKind,
  packAudioLanes,
  selectionSeekTime,
  timelineDuration,
} from "../lib/timeline";
import { isAudioFinding, type AudioTrack, type Finding, type ScanProgress, type ScanReport } from "../types";
import { FindingGroup } from "./FindingGroup";
import { FindingSelection, useSelectedFinding } from "../state/findingSelection";
import { MovieTimeline } from "./FindingsTimeline";
import { MoviePlayer } from "./MoviePlayer";
import { usePlaybackController, type PlaybackController } from "../state/PlaybackController";
import type { PlaybackOptions } from "../state/playbackOptions";
import { ScanPhases } from "./ScanPhases";
import "./scanPanel.css";

export type ScanInterruption = "stopping" | "cancelled" | null;

export interface ScanPanelProps {
  /** The inspection's `durationSeconds`. */
  duration: number | null;
  /** The inspection's audio tracks. */
  audio: readonly AudioTrack[];
  /** The last progress message of the running or last scan. */
  progress: ScanProgress | null;
  /** The last completed scan's report; null while a scan runs. */
  result: ScanReport | null;
  isScanning: boolean;
  /** Fingerprinting progress in percent while the movie is identified, else null. */
  hashPercent: number | null;
  exportStatus: string | null;
  /** Review choices by `findingKey`. */
  review: Readonly<Record<string, ReviewDecision>>;
  reviewWarning: string | null;
  /** Records a choice; the empty text sets the finding back to unreviewed. */
  onReview: (finding: Finding, choice: PendingChoice) => void;
  onExport: () => void;
  /** Stops the identification that follows a scan. */
  onSkipIdentification: () => void;
  exporting: boolean;
  busy: boolean;
  interruption: ScanInterruption;
  playbackOptions: PlaybackOptions;
  /** The scan button. */
  actions?: ReactNode;
  /** The FFmpeg help for scanning and the scan details. */
  children?: ReactNode;
}

export function ScanPanel(props: ScanPanelProps) {
  const { result, progress, isScanning, interruption, audio, playbackOptions } = props;
  const player = usePlaybackController(playbackOptions, props.duration);
  const duration = timelineDuration(result, progress, player.duration);
  const stopping = interruption === "stopping";
  const hasAudio = audio.length > 0;

  const seek = player.seek;
  const percent = progressPercent(progress, props.duration);
  const showFill = isScanning || interruption === "cancelled";
  const status = scanStatusText({
    stopping,
    isScanning,
    progress,
    hasAudio,
    hasResult: result !== null,
    interrupted: interruption !== null,
  });

  return (
    <section className="panel scan-panel">
      <header className="panel-header scan-panel-header">
        <h2>{result !== null ? "Scan results" : "Picture and sound"}</h2>
        {props.actions}
      </header>
      {result === null && <ScanPhases hasAudio={hasAudio} isScanning={isScanning} progress={progress} percent={percent} />}
      <p className="visually-hidden" role="status">
        {status}
      </p>
      {isScanning && <p className="muted scan-progress-line">{progressLine(progress, props.duration, audio, stopping)}</p>}
      <MoviePlayer player={player} options={playbackOptions} />
      <div className="time-labels">
        <span>{timeText(player.position)}</span>
        <span>{duration > 0 ? timeText(duration) : MISSING_VALUE}</span>
      </div>
      <MovieTimeline
        duration={duration}
        position={player.position}
        fill={showFill ? progressFill(progress, props.duration) : null}
        disabled={duration <= 0 || player.failed}
        onScrub={seek}
      />
      {interruption === "cancelled" && (
        <p className="muted" role="status">
          {result !== null ? "Scan cancelled. Showing the previous findings." : "Scan cancelled."}
        </p>
      )}
      {/* The selection lives in the results: a new report, or the report hidden
          during a scan, starts without one. */}
      {result !== null && <Results key={reportId(result)} {...props} result={result} duration={duration} player={player} />}
      {props.children}
    </section>
  );
}

// Each report gets its own results block, so the groups start as the new
// findings suggest rather than as the user left the previous ones.
const reportIds = new WeakMap<ScanReport, number>();
let nextReportId = 1;
function reportId(report: ScanReport): number {
  let id = reportIds.get(report);
  if (id === undefined) {
    id = nextReportId++;
    reportIds.set(report, id);
  }
  return id;
}

interface ResultsProps extends Omit<ScanPanelProps, "result" | "duration"> {
  result: ScanReport;
  /** The timeline duration. */
  duration: number;
  player: PlaybackController;
}

function Results(props: ResultsProps) {
  const { result, review, player, duration } = props;
  const [selection] = useState(() => new FindingSelection());
  const selected = useSelectedFinding(selection);
  const seek = player.seek;
  const select = useCallback(
    (index: number) => {
      const finding = result.findings[index];
      if (finding === undefined) return;
      selection.set(index);
      seek(selectionSeekTime(finding), true);
    },
    [result, selection, seek],
  );
  const keys = useMemo(() => result.findings.map(findingKey), [result]);
  const video = useMemo(() => findingsOfKind(result.findings, "video"), [result]);
  const audioItems = useMemo(() => findingsOfKind(result.findings, "audio"), [result]);
  const videoTracks = useMemo(() => [video], [video]);
  const audioLanes = useMemo(() => packAudioLanes(audioItems, duration), [audioItems, duration]);
  const summary = useMemo(() => summaryText(result, review, keys), [result, review, keys]);
  const { checkedTracks, skippedTracks } = result.audio;
  const audioEmpty =
    skippedTracks.length > 0 ? (checkedTracks.length > 0 ? "No findings on checked tracks" : "Audio not checked") : "No findings";
  const group = {
    keys,
    duration,
    selected,
    selection,
    onSelect: select,
    review,
    onReview: props.onReview,
    player,
    ffmpegAvailable: props.playbackOptions.ffmpegAvailable,
  };
  return (
    <div className="scan-results">
      <div className="scan-summary">
        <p className="muted">{summary}</p>
        {player.hasPicture && <FrameStatus finding={findingAtPlayhead(result.findings, selected, player.position)} />}
      </div>
      {props.reviewWarning !== null && (
        <p className="muted" role="status">
          {props.reviewWarning}
        </p>
      )}
      <FindingGroup
        kind="video"
        items={video}
        tracks={videoTracks}
        initiallyOpen={video.length > 0}
        emptyText="No findings"
        {...group}
      />
      {props.audio.length > 0 && (
        <FindingGroup
          kind="audio"
          items={audioItems}
          tracks={audioLanes}
          initiallyOpen={video.length === 0 && audioItems.length > 0}
          emptyText={audioEmpty}
          audioSummary={result.audio}
          {...group}
        />
      )}
      {props.hashPercent !== null && (
        <Identification
          percent={props.hashPercent}
          stopping={props.interruption === "stopping"}
          onSkip={props.onSkipIdentification}
        />
      )}
      <div className="export-controls">
        <button type="button" className="secondary" disabled={props.busy} onClick={props.onExport}>
          {props.exporting ? "Saving review…" : "Export review…"}
        </button>
        <span className="muted">Markdown (.md)</span>
      </div>
      {props.exportStatus !== null && <p role="status">{props.exportStatus}</p>}
    </div>
  );
}

function FrameStatus({ finding }: { finding: Finding | null }) {
  if (finding === null) {
    return (
      <span className="frame-status" data-frame-status="clear">
        No finding at playhead
      </span>
    );
  }
  const place = isAudioFinding(finding) ? ` · ${findingLocation(finding)}` : "";
  return (
    <span className="frame-status" data-frame-status="finding">
      {findingName(finding)}
      {place}
    </span>
  );
}

function Identification({ percent, stopping, onSkip }: { percent: number; stopping: boolean; onSkip: () => void }) {
  return (
    <div className="identification">
      <p className="muted">
        Remembering review choices · {stopping ? "Skipping…" : `${Math.floor(percent)}%`}
      </p>
      <button
        type="button"
        className="secondary"
        aria-disabled={stopping || undefined}
        onClick={() => {
          if (!stopping) onSkip();
        }}
      >
        Skip remembering choices
      </button>
    </div>
  );
}
