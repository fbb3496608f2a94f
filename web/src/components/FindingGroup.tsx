// One group of findings (video or audio): its timeline, the selected finding
// with its review choice, the list, and for audio the coverage and loudness.

import { memo, useState, type CSSProperties } from "react";
import {
  DECISION_STYLES,
  audioTrackLabel,
  decisionStyle,
  findingLocation,
  findingName,
  loudnessText,
  reviewDecisionOf,
  truePeakText,
  type ReviewDecision,
} from "../lib/findings";
import { groupedNumber, timeText } from "../lib/format";
import type { PendingChoice } from "../lib/reviewStorage";
import { jumpTime, type IndexedFinding } from "../lib/timeline";
import { isAudioFinding, type AudioSummary, type Finding } from "../types";
import { FfmpegHelp } from "./FfmpegHelp";
import { useIsSelected, useProgressiveCount, type FindingSelection } from "../state/findingSelection";
import { FindingsTimeline } from "./FindingsTimeline";
import type { PlaybackController } from "../state/PlaybackController";

export type GroupKind = "video" | "audio";

export interface FindingGroupProps {
  kind: GroupKind;
  items: readonly IndexedFinding[];
  /** Timeline tracks of the group: one for video, the packed lanes for audio. */
  tracks: readonly (readonly IndexedFinding[])[];
  keys: readonly string[];
  initiallyOpen: boolean;
  emptyText: string;
  duration: number;
  /** The selected finding's index in the report, also kept in `selection` for the rows and markers. */
  selected: number | null;
  selection: FindingSelection;
  onSelect: (index: number) => void;
  review: Readonly<Record<string, ReviewDecision>>;
  onReview: (finding: Finding, choice: PendingChoice) => void;
  player: PlaybackController;
  /** The report's audio part, for the audio group's details. */
  audioSummary?: AudioSummary;
  ffmpegAvailable: boolean;
}

const GROUP_TITLE: Record<GroupKind, string> = { video: "Video findings", audio: "Audio findings" };

export function FindingGroup(props: FindingGroupProps) {
  const { kind, items, tracks, keys, duration, selected, selection, onSelect, review, player } = props;
  const [open, setOpen] = useState(props.initiallyOpen);
  const title = GROUP_TITLE[kind];
  const selectedItem = selected === null ? undefined : items.find((item) => item.index === selected);
  return (
    <details
      className={`finding-group ${kind}`}
      open={open}
      onToggle={(event) => setOpen(event.currentTarget.open)}
    >
      <summary>
        <strong>{title}</strong>{" "}
        <span className="muted">{items.length > 0 ? groupedNumber(items.length) : props.emptyText}</span>
      </summary>
      {/* A closed group draws nothing: with thousands of findings that is most of the page. */}
      {open && (
        <div className="finding-group-body">
          {items.length > 0 && (
            <FindingsTimeline
              tracks={tracks}
              duration={duration}
              position={player.position}
              selection={selection}
              onSelect={onSelect}
            />
          )}
          {selectedItem !== undefined && (
            <SelectedFinding
              kind={kind}
              finding={selectedItem.finding}
              decision={reviewDecisionOf(review, keys[selectedItem.index]!)}
              onReview={props.onReview}
              player={player}
            />
          )}
          {items.length > 0 && (
            <FindingList
              label={title}
              items={items}
              keys={keys}
              review={review}
              selection={selection}
              onSelect={onSelect}
            />
          )}
          {props.audioSummary !== undefined && (
            <AudioDetails summary={props.audioSummary} ffmpegAvailable={props.ffmpegAvailable} />
          )}
        </div>
      )}
    </details>
  );
}

function frameText(firstFrame: number, frameCount: number): string {
  const more = frameCount > 1 ? ` (+${groupedNumber(frameCount - 1)})` : "";
  return `Frame ${groupedNumber(firstFrame)}${more}`;
}

interface SelectedFindingProps {
  kind: GroupKind;
  finding: Finding;
  decision: ReviewDecision | undefined;
  onReview: (finding: Finding, choice: PendingChoice) => void;
  player: PlaybackController;
}

function SelectedFinding({ kind, finding, decision, onReview, player }: SelectedFindingProps) {
  const place = isAudioFinding(finding)
    ? findingLocation(finding)
    : frameText(finding.firstFrame, finding.frameCount);
  const checked = decisionStyle(decision).attribute;
  return (
    <div className="selected-finding">
      <p role="status">
        <strong>{findingName(finding)}</strong> · {timeText(finding.startSeconds)} – {timeText(finding.endSeconds)} ·{" "}
        {place}
      </p>
      <div className="selected-finding-actions">
        <fieldset className="review-status">
          <legend>Review status</legend>
          {DECISION_STYLES.map((style) => {
            const value: PendingChoice = style.attribute === "unreviewed" ? "" : style.attribute;
            return (
              <label
                key={style.attribute}
                className={checked === style.attribute ? "review-choice checked" : "review-choice"}
                data-decision={style.attribute}
              >
                <input
                  type="radio"
                  name={`${kind}-finding-status`}
                  value={value}
                  checked={checked === style.attribute}
                  onChange={() => onReview(finding, value)}
                />
                <span className="decision-dot" aria-hidden="true" />
                {style.label}
              </label>
            );
          })}
        </fieldset>
        <button
          type="button"
          className="secondary"
          disabled={player.failed}
          title={kind === "audio" ? "Plays the movie’s audio mix" : undefined}
          onClick={() => player.playFrom(jumpTime(finding))}
        >
          Play from before finding
        </button>
      </div>
    </div>
  );
}

/** Beyond this many rows the list scrolls in its own box. */
const ROWS_BEFORE_SCROLLING = 12;

interface FindingListProps {
  label: string;
  items: readonly IndexedFinding[];
  keys: readonly string[];
  review: Readonly<Record<string, ReviewDecision>>;
  selection: FindingSelection;
  onSelect: (index: number) => void;
}

/**
 * Rows per block of the list. The rows sit in blocks of this many so that a change to
 * one row, or a batch of new rows, lays out one block and the list of blocks rather
 * than every row: WebKit lays out all the children of a box whenever one changes.
 */
const ROWS_PER_BLOCK = 100;

// Memoised: the group redraws on every frame the player presents, the list only
// when a decision changes, and then only the row whose decision it is.
const FindingList = memo(function FindingList({ label, items, keys, review, selection, onSelect }: FindingListProps) {
  const className = items.length > ROWS_BEFORE_SCROLLING ? "finding-list scrolling" : "finding-list";
  const shown = useProgressiveCount(items.length);
  const blocks: number[] = [];
  for (let start = 0; start < shown; start += ROWS_PER_BLOCK) blocks.push(start);
  return (
    <ol className={className} aria-label={label}>
      {blocks.map((start) => (
        <FindingBlock
          key={start}
          items={items}
          start={start}
          end={Math.min(shown, start + ROWS_PER_BLOCK)}
          keys={keys}
          review={review}
          selection={selection}
          onSelect={onSelect}
        />
      ))}
    </ol>
  );
});

interface FindingBlockProps extends Omit<FindingListProps, "label"> {
  start: number;
  end: number;
}

// Only layout: the block and its inner list have no role, so assistive technology
// sees one list of findings, each row an item of it.
const FindingBlock = memo(function FindingBlock({ items, start, end, keys, review, selection, onSelect }: FindingBlockProps) {
  const rows = items.slice(start, end);
  // The lines under the rows' names (an audio finding's place, a decision): with the row
  // count they give the block's height before it is first drawn.
  let notes = 0;
  for (const item of rows) {
    if (isAudioFinding(item.finding)) notes += 1;
    if (reviewDecisionOf(review, keys[item.index]!) !== undefined) notes += 1;
  }
  const standIn = { "--rows": rows.length, "--notes": notes } as CSSProperties;
  return (
    <li className="finding-block" role="none" style={standIn}>
      <ol role="none">
        {rows.map((item) => (
          <FindingRow
            key={item.index}
            item={item}
            decision={reviewDecisionOf(review, keys[item.index]!)}
            selection={selection}
            onSelect={onSelect}
          />
        ))}
      </ol>
    </li>
  );
});

function lengthText(finding: Finding): string {
  if (isAudioFinding(finding)) {
    return `${((finding.endSeconds ?? 0) - (finding.startSeconds ?? 0)).toFixed(2)} s`;
  }
  return `${groupedNumber(finding.frameCount)} ${finding.frameCount === 1 ? "frame" : "frames"}`;
}

interface FindingRowProps {
  item: IndexedFinding;
  decision: ReviewDecision | undefined;
  selection: FindingSelection;
  onSelect: (index: number) => void;
}

const FindingRow = memo(function FindingRow({ item, decision, selection, onSelect }: FindingRowProps) {
  const selected = useIsSelected(selection, item.index);
  const { finding } = item;
  return (
    <li role="listitem">
      <button type="button" className="finding-row" aria-pressed={selected} onClick={() => onSelect(item.index)}>
        <span className="finding-row-what">
          <span className="finding-row-name">{findingName(finding)}</span>
          {isAudioFinding(finding) && <small>{findingLocation(finding)}</small>}
          {decision !== undefined && <small data-decision={decision}>{decisionStyle(decision).label}</small>}
        </span>
        <span className="finding-row-time">{timeText(finding.startSeconds)}</span>
        <span className="finding-row-length">{lengthText(finding)}</span>
      </button>
    </li>
  );
});

function coverageText(checked: number, skipped: number): string {
  if (checked > 0 && skipped > 0) return `Checked ${checked} of ${checked + skipped} audio tracks.`;
  if (checked > 0) return checked === 1 ? "Checked one audio track." : `Checked all ${checked} audio tracks.`;
  if (skipped > 0) return "Audio could not be checked.";
  return "This movie has no audio tracks.";
}

function AudioDetails({ summary, ffmpegAvailable }: { summary: AudioSummary; ffmpegAvailable: boolean }) {
  const { measurements, skippedTracks } = summary;
  return (
    <details className="audio-details">
      <summary>{measurements.length > 0 ? "Audio measurements" : "Audio coverage"}</summary>
      <p className="muted">{coverageText(summary.checkedTracks.length, skippedTracks.length)}</p>
      {measurements.length > 0 && (
        <table className="loudness-table">
          <thead>
            <tr>
              <th scope="col">Track</th>
              <th scope="col">Integrated loudness</th>
              <th scope="col">True peak</th>
            </tr>
          </thead>
          <tbody>
            {measurements.map((m) => (
              <tr key={m.trackNumber}>
                <td>{audioTrackLabel(m.trackNumber)}</td>
                <td>{loudnessText(m.integratedLoudness, 1)}</td>
                <td>{truePeakText(m.truePeakDbtp, 1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {skippedTracks.map((track) => (
        <div className="skipped-track" key={track.trackNumber}>
          <p className="muted">
            {audioTrackLabel(track.trackNumber)} skipped
            {track.reason === "requiresFfmpeg" ? " · requires FFmpeg" : " · could not decode"}
          </p>
          {track.reason === "readFailed" && (
            <details className="diagnostic-details">
              <summary>Audio diagnostic details</summary>
              <pre>{track.detail}</pre>
            </details>
          )}
        </div>
      ))}
      {skippedTracks.length > 0 && !ffmpegAvailable && <FfmpegHelp action="audio" />}
    </details>
  );
}
