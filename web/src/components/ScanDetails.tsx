// "Scan details and speed tips": which decoders ran and will run, and the scan method.

import { memo, useId } from "react";
import { groupedNumber } from "../lib/format";
import type { ScanMethod, ScanProgress, ScanReport } from "../types";
import { FfmpegHelp } from "./FfmpegHelp";

export interface ScanDetailsProps {
  ffmpegAvailable: boolean;
  canScan: boolean;
  canChooseMethod: boolean;
  /** "Unavailable", "NativeAV" or "FFmpeg". */
  nextScanLabel: string;
  /** The running scan's progress, else the last report (or progress without one). */
  decoderSource: ScanProgress | ScanReport | null;
  scanning: boolean;
  lastReport: ScanReport | null;
  scanMethod: ScanMethod;
  onScanMethodChange: (method: ScanMethod) => void;
  busy: boolean;
}

const METHOD_OPTIONS: ReadonlyArray<readonly [ScanMethod, string]> = [
  ["automatic", "Automatic"],
  ["builtIn", "Built-in (NativeAV)"],
  ["compatibility", "FFmpeg"],
];

function decoderText(source: ScanProgress | ScanReport): string {
  if (source.decoder === "ffmpeg") return "FFmpeg";
  return source.videoToolbox ? "NativeAV · Apple VideoToolbox" : "NativeAV · Software";
}

function audioReadersText(report: ScanReport): string {
  const { checkedTracks, ffmpegTracks, nativeAudioTracks } = report.audio;
  const builtIn = checkedTracks.filter((t) => !ffmpegTracks.includes(t) && !nativeAudioTracks.includes(t)).length;
  return `${builtIn} NativeAV · ${nativeAudioTracks.length} NativeAudio · ${ffmpegTracks.length} FFmpeg`;
}

export const ScanDetails = memo(function ScanDetails(props: ScanDetailsProps) {
  const { lastReport, decoderSource } = props;
  const methodId = useId();
  return (
    <details className="scan-options">
      <summary>Scan details and speed tips</summary>
      <div className="scan-options-body">
        <dl className="decoder-details">
          <div>
            <dt>FFmpeg</dt>
            <dd>{props.ffmpegAvailable ? "Detected" : "Not detected"}</dd>
          </div>
          <div>
            <dt>Next scan</dt>
            <dd>{props.nextScanLabel}</dd>
          </div>
          {decoderSource !== null && (
            <div>
              <dt>{props.scanning ? "Current picture decoder" : "Last picture decoder"}</dt>
              <dd>{decoderText(decoderSource)}</dd>
            </div>
          )}
          {lastReport !== null && lastReport.audio.checkedTracks.length > 0 && (
            <div>
              <dt>Audio readers</dt>
              <dd>{audioReadersText(lastReport)}</dd>
            </div>
          )}
          {lastReport !== null && lastReport.elapsedMs > 0 && (
            <div>
              <dt>Overall scan speed</dt>
              <dd>{groupedNumber(Math.round((lastReport.frames * 1000) / lastReport.elapsedMs))} frames/s</dd>
            </div>
          )}
        </dl>
        {props.canChooseMethod && (
          <div className="scan-method">
            <label htmlFor={methodId}>Scan method</label>
            <select
              id={methodId}
              value={props.scanMethod}
              disabled={props.busy}
              onChange={(e) => props.onScanMethodChange(e.target.value as ScanMethod)}
            >
              {METHOD_OPTIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </div>
        )}
        {props.ffmpegAvailable ? (
          <p className="muted">
            Use Automatic for FFmpeg scanning. Close other video exports if they’re competing for processing time.
          </p>
        ) : (
          props.canScan && <FfmpegHelp action="speed" />
        )}
      </div>
    </details>
  );
});
