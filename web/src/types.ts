// The engine's records as the back end sends them to the page: every key,
// in wire order, with the JSON types the engine writes.
//
// Integers of every width arrive as JSON numbers. A double the engine could
// not write as a finite number arrives as null, so every double field may be
// null, even those that are never absent in the engine.

/** A double on the wire: null when the engine's value was NaN or infinite. */
export type WireDouble = number | null;

/** A per-item result: the record under "Ok", or the error text under "Err". */
export type Outcome<T> = { Ok: T } | { Err: string };

export type ScanType = "progressive" | "interlaced";

export interface PictureFacts {
  bitDepth: number | null;
  scanType: ScanType | null;
  colorPrimaries: number | null;
  colorTransfer: number | null;
  colorMatrix: number | null;
  fullRange: boolean | null;
}

export interface InspectedFrame {
  frameNumber: number;
  mediaSeconds: WireDouble;
  width: number;
  height: number;
  chroma: string;
  outputBits: number;
  /** Colour primaries, transfer characteristic and matrix, in that order. */
  colorCodes: [number, number, number];
  lumaMin: number;
  lumaMax: number;
  decodeMs: number;
  /** "data:image/png;base64,…" */
  preview: string;
}

export interface SampleInspection {
  targetSeconds: WireDouble;
  outcome: Outcome<InspectedFrame>;
}

export interface VideoTrack {
  nativeAv: boolean;
  builtInScan: boolean;
  fourcc: string | null;
  profile: string | null;
  width: number | null;
  height: number | null;
  frameCount: number;
  averageFps: number | null;
  hasTimecode: boolean;
  picture: PictureFacts;
  samples: SampleInspection[];
}

export interface AudioSample {
  mediaSeconds: WireDouble;
  frames: number;
  /** One per channel, in channel order; full scale is 1.0. */
  peaks: WireDouble[];
}

export interface AudioTrack {
  trackNumber: number;
  codec: string | null;
  sampleRate: number | null;
  channels: number | null;
  layout: string | null;
  sample: Outcome<AudioSample> | null;
}

export interface MovieInspection {
  fileName: string;
  fileBytes: number;
  durationSeconds: number | null;
  brand: string | null;
  elapsedMs: number;
  video: VideoTrack | null;
  requiresPlaybackCopy: boolean;
  audio: AudioTrack[];
}

export type ScanDecoder = "nativeAv" | "ffmpeg";

export type VideoFindingKind = "blackPicture" | "possibleGlitch";
export type AudioFindingKind = "audioDropout" | "silentChannel";

export interface VideoFinding {
  kind: VideoFindingKind;
  startSeconds: WireDouble;
  /** The first instant after the finding. */
  endSeconds: WireDouble;
  firstFrame: number;
  frameCount: number;
  atBoundary: boolean;
}

export interface AudioFinding {
  kind: AudioFindingKind;
  startSeconds: WireDouble;
  /** The first instant after the finding. */
  endSeconds: WireDouble;
  trackNumber: number;
  /** Channel numbers counted from 1. */
  channels: number[];
}

/** Written without a tag: only the audio shape has `trackNumber`. */
export type Finding = VideoFinding | AudioFinding;

export function isAudioFinding(finding: Finding): finding is AudioFinding {
  return "trackNumber" in finding;
}

export type SkippedTrack =
  | { trackNumber: number; reason: "requiresFfmpeg" }
  | { trackNumber: number; reason: "readFailed"; detail: string };

export type LoudnessStatus =
  | { status: "measured"; lufs: WireDouble }
  | { status: "belowGate" }
  | { status: "tooShort" }
  | { status: "unknownLayout" }
  | { status: "clipped" }
  | { status: "unavailable" };

export interface LoudnessMeasurement {
  trackNumber: number;
  integratedLoudness: LoudnessStatus;
  truePeakDbtp: number | null;
}

export interface AudioSummary {
  checkedTracks: number[];
  ffmpegTracks: number[];
  nativeAudioTracks: number[];
  skippedTracks: SkippedTrack[];
  measurements: LoudnessMeasurement[];
}

export interface ScanReport {
  decoder: ScanDecoder;
  videoToolbox: boolean;
  frames: number;
  durationSeconds: WireDouble;
  elapsedMs: number;
  findings: Finding[];
  audio: AudioSummary;
}

export interface ScanProgress {
  decoder: ScanDecoder;
  videoToolbox: boolean;
  frames: number;
  scannedSeconds: WireDouble;
  durationSeconds: number | null;
  retrying: boolean;
  optimizing: boolean;
  audioTrack: number | null;
  audioTrackIndex: number | null;
  audioTrackCount: number;
}

export type ScanMethod = "automatic" | "builtIn" | "compatibility";

/** The answer of `open_movie`. */
export interface OpenMovieResponse {
  inspection: MovieInspection;
  ffmpegAvailable: boolean;
  /** "movie-" followed by the key number. */
  playbackKey: string;
}

/** The answer of a completed `scan_movie`. */
export interface ScanMovieResponse {
  report: ScanReport;
  /** The fingerprint the back end held when the scan started, if any. */
  fingerprint: string | null;
}
