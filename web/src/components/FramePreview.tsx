// "Frame preview": up to three decoded stills and the audio peaks, on request.

import { memo } from "react";
import { groupedNumber, timeText } from "../lib/format";
import type { AudioTrack, InspectedFrame, SampleInspection, VideoTrack } from "../types";
import { Field, FieldList } from "./Fields";
import { TechnicalDetails } from "./TechnicalDetails";

export interface FramePreviewProps {
  video: VideoTrack;
  audio: readonly AudioTrack[];
  busy: boolean;
  sampling: boolean;
  onPreview: () => void;
}

function FrameCard({ frame }: { frame: InspectedFrame }) {
  const at = timeText(frame.mediaSeconds);
  return (
    <figure className="frame-card">
      <img src={frame.preview} alt={`Decoded frame at ${at}`} />
      <figcaption className="frame-title">
        <strong>{at}</strong>
        <span>Frame {groupedNumber(frame.frameNumber)}</span>
      </figcaption>
      <FieldList className="frame-fields">
        <Field label="Decoded size" value={`${frame.width} × ${frame.height}`} />
        <Field label="Output" value={`${frame.chroma} · ${frame.outputBits}-bit`} />
        <Field label="Luma min–max" value={`${frame.lumaMin}–${frame.lumaMax}`} />
        <Field label="Decode" value={`${frame.decodeMs} ms`} />
        <Field label="Colour codes (P/T/M)" value={frame.colorCodes.join(" / ")} />
      </FieldList>
    </figure>
  );
}

function SampleCard({ sample }: { sample: SampleInspection }) {
  if ("Ok" in sample.outcome) {
    return <FrameCard frame={sample.outcome.Ok} />;
  }
  return (
    <div className="frame-card sample-error">
      <p className="frame-title">
        <strong>{timeText(sample.targetSeconds)}</strong>
      </p>
      <p>The frame preview is unavailable.</p>
      <TechnicalDetails text={sample.outcome.Err} />
    </div>
  );
}

function peakText(peak: number | null): string {
  return peak === null ? "—" : peak.toFixed(4);
}

function AudioSampleLine({ track }: { track: AudioTrack }) {
  const sample = track.sample;
  if (sample === null) return null;
  if ("Ok" in sample) {
    return (
      <p className="muted">
        Audio sample at {timeText(sample.Ok.mediaSeconds)} · Channel peaks {sample.Ok.peaks.map(peakText).join(" / ")}
      </p>
    );
  }
  return (
    <div className="sample-error">
      <p>The audio sample is unavailable.</p>
      <TechnicalDetails text={sample.Err} />
    </div>
  );
}

export const FramePreview = memo(function FramePreview({ video, audio, busy, sampling, onPreview }: FramePreviewProps) {
  const samples = video.samples;
  const ready = samples.filter((s) => "Ok" in s.outcome).length;
  return (
    <section className="panel frame-preview" aria-label="Frame preview">
      <div className="panel-header">
        <div>
          <h2 className="panel-title">Frame preview</h2>
          <p className="muted">Shows up to three stills for a quick look at the picture.</p>
        </div>
        <button type="button" className="secondary" disabled={busy} onClick={onPreview}>
          Preview frames
        </button>
      </div>
      {sampling && <p role="status">Preparing previews…</p>}
      {samples.length > 0 && (
        <>
          <p className="muted">
            {ready} of {samples.length} previews ready
          </p>
          <div className="frame-grid">
            {samples.map((sample, i) => (
              <SampleCard key={`${sample.targetSeconds ?? "none"}-${i}`} sample={sample} />
            ))}
          </div>
        </>
      )}
      {audio.some((t) => t.sample !== null) && (
        <div className="audio-preview">
          {audio.map((track) => (
            <AudioSampleLine key={track.trackNumber} track={track} />
          ))}
        </div>
      )}
    </section>
  );
});
