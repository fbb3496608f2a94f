// The movie timeline with its scrubber, and the findings tracks with one
// marker per finding. Markers are memoised apart from the playheads, so that
// following the player redraws only the playheads, and each marker follows the
// selection on its own, so that selecting redraws two markers, even with
// thousands of findings.

import { memo } from "react";
import { useIsSelected, useProgressiveCount, type FindingSelection } from "../state/findingSelection";
import { findingLocation, findingName } from "../lib/findings";
import { timeText } from "../lib/format";
import { markerGeometry, timelinePercent, type IndexedFinding } from "../lib/timeline";
import { isAudioFinding, type Finding } from "../types";

/** The marker's label and tooltip, for example "Possible glitch at 00:01:02.500". */
export function markerLabel(finding: Finding): string {
  const place = isAudioFinding(finding) ? ` · ${findingLocation(finding)}` : "";
  return `${findingName(finding)}${place} at ${timeText(finding.startSeconds)}`;
}

function markerClass(finding: Finding): string {
  if (!isAudioFinding(finding) && finding.atBoundary) return "boundary";
  return finding.kind;
}

export function Playhead({ percent }: { percent: number }) {
  return <div className="timeline-playhead" aria-hidden="true" style={{ left: `${percent}%` }} />;
}

interface MarkerProps {
  item: IndexedFinding;
  duration: number;
  selection: FindingSelection;
  onSelect: (index: number) => void;
}

const Marker = memo(function Marker({ item, duration, selection, onSelect }: MarkerProps) {
  const selected = useIsSelected(selection, item.index);
  const { left, width } = markerGeometry(item.finding, duration);
  const label = markerLabel(item.finding);
  return (
    <button
      type="button"
      className={`timeline-marker ${markerClass(item.finding)}`}
      style={{ left: `${left}%`, width: `${width}%` }}
      aria-pressed={selected}
      aria-label={label}
      title={label}
      onClick={() => onSelect(item.index)}
    />
  );
});

interface MarkerLayerProps {
  items: readonly IndexedFinding[];
  duration: number;
  selection: FindingSelection;
  onSelect: (index: number) => void;
}

const MarkerLayer = memo(function MarkerLayer({ items, duration, selection, onSelect }: MarkerLayerProps) {
  const shown = useProgressiveCount(items.length);
  return (
    <>
      {items.slice(0, shown).map((item) => (
        <Marker key={item.index} item={item} duration={duration} selection={selection} onSelect={onSelect} />
      ))}
    </>
  );
});

export interface FindingsTimelineProps {
  /** One track per entry, top to bottom. */
  tracks: readonly (readonly IndexedFinding[])[];
  duration: number;
  position: number;
  selection: FindingSelection;
  onSelect: (index: number) => void;
}

export function FindingsTimeline({ tracks, duration, position, selection, onSelect }: FindingsTimelineProps) {
  const playhead = timelinePercent(position, duration);
  return (
    <div className="findings-timeline">
      {tracks.map((items, lane) => (
        <div className="timeline-track" key={lane}>
          {/* First, so that the markers are drawn over it. */}
          <Playhead percent={playhead} />
          <MarkerLayer items={items} duration={duration} selection={selection} onSelect={onSelect} />
        </div>
      ))}
    </div>
  );
}

export interface MovieTimelineProps {
  duration: number;
  position: number;
  /** Width of the scan's progress fill in percent; null when no fill is shown. */
  fill: number | null;
  disabled: boolean;
  onScrub: (seconds: number) => void;
}

export function MovieTimeline({ duration, position, fill, disabled, onScrub }: MovieTimelineProps) {
  const max = duration > 0 ? duration : 1;
  return (
    <div className="movie-timeline" role="group" aria-label="Movie timeline">
      <div className="timeline-track">
        {fill !== null && <div className="timeline-progress" style={{ width: `${fill}%` }} />}
        <input
          type="range"
          className="timeline-scrubber"
          aria-label="Scrub movie"
          aria-valuetext={timeText(position)}
          min={0}
          max={max}
          step={0.001}
          value={Math.min(position, max)}
          disabled={disabled}
          onChange={(event) => onScrub(Number(event.currentTarget.value))}
        />
        <Playhead percent={timelinePercent(position, duration)} />
      </div>
    </div>
  );
}
