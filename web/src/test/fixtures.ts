// Small engine records for the page's tests: a plausible default, overridden
// only where a test cares.

import { vi } from "vitest";
import type { PlaybackOptions } from "../state/playbackOptions";
import type {
  AudioFinding,
  AudioSummary,
  AudioTrack,
  LoudnessMeasurement,
  PictureFacts,
  VideoFinding,
  VideoTrack,
} from "../types";

export function picture(overrides: Partial<PictureFacts> = {}): PictureFacts {
  return {
    bitDepth: 10,
    scanType: "progressive",
    colorPrimaries: 1,
    colorTransfer: 1,
    colorMatrix: 1,
    fullRange: false,
    ...overrides,
  };
}

/** A 1920 × 1080 ProRes 422 HQ track at 24 fps. */
export function videoTrack(overrides: Partial<VideoTrack> = {}): VideoTrack {
  return {
    nativeAv: true,
    builtInScan: true,
    fourcc: "apch",
    profile: "ProRes 422 HQ",
    width: 1920,
    height: 1080,
    frameCount: 240,
    averageFps: 24,
    hasTimecode: false,
    picture: picture(),
    samples: [],
    ...overrides,
  };
}

export function audioTrack(
  trackNumber: number,
  layout: string | null,
  channels: number | null,
): AudioTrack {
  return {
    trackNumber,
    codec: "pcm_s24le",
    sampleRate: 48000,
    channels,
    layout,
    sample: null,
  };
}

export function measured(
  trackNumber: number,
  lufs: number,
  truePeakDbtp: number | null,
): LoudnessMeasurement {
  return {
    trackNumber,
    integratedLoudness: { status: "measured", lufs },
    truePeakDbtp,
  };
}

export function videoFinding(
  overrides: Partial<VideoFinding> = {},
): VideoFinding {
  return {
    kind: "blackPicture",
    startSeconds: 0,
    endSeconds: 1,
    firstFrame: 1,
    frameCount: 24,
    atBoundary: false,
    ...overrides,
  };
}

export function audioFinding(
  overrides: Partial<AudioFinding> = {},
): AudioFinding {
  return {
    kind: "silentChannel",
    startSeconds: 0,
    endSeconds: 5,
    trackNumber: 2,
    channels: [1, 2],
    ...overrides,
  };
}

export function audioSummary(overrides: Partial<AudioSummary> = {}): AudioSummary {
  return {
    checkedTracks: [],
    ffmpegTracks: [],
    nativeAudioTracks: [],
    skippedTracks: [],
    measurements: [],
    ...overrides,
  };
}

/** What the page shell hands the player: the original movie playable, FFmpeg present. */
export function playbackOptions(overrides: Partial<PlaybackOptions> = {}): PlaybackOptions {
  return {
    originalKey: "movie-1",
    compatibleKey: null,
    canPrepare: true,
    ffmpegAvailable: true,
    preparing: false,
    preparedSeconds: null,
    onPrepare: vi.fn(),
    onCancelPreparation: vi.fn(),
    ...overrides,
  };
}
