// The player's state as the scan panel needs it: where the movie is, how long
// it is, whether it plays at all, and the seek and play requests that the
// timelines and finding lists make.

import { useCallback, useMemo, useRef, useState, type SyntheticEvent } from "react";
import type { PlaybackOptions } from "./playbackOptions";
import { recoverFromStalls } from "./webkitMedia";

export interface VideoBindings {
  ref: (video: HTMLVideoElement | null) => (() => void) | undefined;
  onLoadedMetadata: (event: SyntheticEvent<HTMLVideoElement>) => void;
  onLoadedData: () => void;
  onError: () => void;
  onPlaying: (event: SyntheticEvent<HTMLVideoElement>) => void;
  onPause: (event: SyntheticEvent<HTMLVideoElement>) => void;
  onEnded: (event: SyntheticEvent<HTMLVideoElement>) => void;
  onTimeUpdate: (event: SyntheticEvent<HTMLVideoElement>) => void;
  onSeeked: (event: SyntheticEvent<HTMLVideoElement>) => void;
}

export interface PlaybackController {
  /** The copy's key once there is one, else the movie's; null while only a copy could play it. */
  mediaKey: string | null;
  /** Seconds; follows the presented frames while playing. */
  position: number;
  /** What the element loaded for the current key, else the movie's duration; null when unknown. */
  duration: number | null;
  /** No key, or the element reported an error for the current key. */
  failed: boolean;
  /** The element has shown a picture for the current key. */
  hasPicture: boolean;
  /** The web view refused to start playback. */
  playError: boolean;
  /** Moves to a time, clamped to the movie; pauses first when asked. Applied once metadata is there. */
  seek: (seconds: number, pause?: boolean) => void;
  /** Seeks without pausing and starts playback. */
  playFrom: (seconds: number) => void;
  /** Keeps the position for the copy and asks the page for it. */
  prepare: () => void;
  /** Everything the video element needs: spread it onto the element. */
  video: VideoBindings;
}

interface LoadedDuration {
  key: string;
  seconds: number;
}

/** The media element's HAVE_METADATA ready state. */
const HAVE_METADATA = 1;

function hasFrameCallback(video: HTMLVideoElement): boolean {
  return typeof video.requestVideoFrameCallback === "function";
}

function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function usePlaybackController(options: PlaybackOptions, movieDuration: number | null): PlaybackController {
  const mediaKey = options.compatibleKey ?? options.originalKey;
  const [position, setPosition] = useState(0);
  const [loaded, setLoaded] = useState<LoadedDuration | null>(null);
  const [pictureKey, setPictureKey] = useState<string | null>(null);
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [playError, setPlayError] = useState(false);

  const duration =
    loaded !== null && loaded.key === mediaKey
      ? loaded.seconds
      : movieDuration !== null && Number.isFinite(movieDuration)
        ? movieDuration
        : null;
  const failed = mediaKey === null || failedKey === mediaKey;
  const hasPicture = !failed && pictureKey === mediaKey;

  const videoRef = useRef<HTMLVideoElement | null>(null);
  const pendingSeek = useRef<number | null>(null);
  const stopFollowing = useRef<(() => void) | null>(null);
  // The callbacks below are stable for the memoised timelines; they read the
  // latest render's values from here.
  const latest = useRef({ duration, failed, position, onPrepare: options.onPrepare });
  latest.current = { duration, failed, position, onPrepare: options.onPrepare };

  const stop = useCallback(() => {
    stopFollowing.current?.();
    stopFollowing.current = null;
  }, []);

  // Follows every presented frame where the web view can tell us about them,
  // else every animation frame; the time updates alone are too coarse for the
  // playheads and the frame status.
  const follow = useCallback(
    (video: HTMLVideoElement) => {
      stop();
      let running = true;
      if (hasFrameCallback(video)) {
        let handle = 0;
        const onFrame = (_now: number, frame: VideoFrameCallbackMetadata) => {
          if (!running) return;
          setPosition(frame.mediaTime);
          handle = video.requestVideoFrameCallback(onFrame);
        };
        handle = video.requestVideoFrameCallback(onFrame);
        stopFollowing.current = () => {
          running = false;
          video.cancelVideoFrameCallback(handle);
        };
      } else {
        let handle = 0;
        const onFrame = () => {
          if (!running) return;
          setPosition(video.currentTime);
          handle = requestAnimationFrame(onFrame);
        };
        handle = requestAnimationFrame(onFrame);
        stopFollowing.current = () => {
          running = false;
          cancelAnimationFrame(handle);
        };
      }
    },
    [stop],
  );

  const seek = useCallback((seconds: number, pause = false) => {
    const { duration: known, failed: hasFailed } = latest.current;
    let time = Math.max(0, seconds);
    if (known !== null) time = Math.min(time, known);
    const video = videoRef.current;
    if (pause) video?.pause();
    setPosition(time);
    pendingSeek.current = time;
    if (video !== null && video.readyState >= HAVE_METADATA && !hasFailed) {
      video.currentTime = time;
      pendingSeek.current = null;
    }
  }, []);

  const playFrom = useCallback(
    (seconds: number) => {
      const video = videoRef.current;
      if (video === null || latest.current.failed) return;
      seek(seconds);
      setPlayError(false);
      const refused = (error: unknown) => {
        // An interrupted start (a new seek or load) is no refusal.
        if (!isAbort(error)) setPlayError(true);
      };
      try {
        // Older engines answer undefined rather than a promise.
        const started = video.play() as Promise<void> | undefined;
        started?.catch(refused);
      } catch (error) {
        refused(error);
      }
    },
    [seek],
  );

  const prepare = useCallback(() => {
    pendingSeek.current = latest.current.position;
    latest.current.onPrepare();
  }, []);

  const video = useMemo<VideoBindings>(() => {
    const readPosition = (element: HTMLVideoElement) => setPosition(element.currentTime);
    return {
      ref: (element) => {
        videoRef.current = element;
        if (element === null) return undefined;
        const stopWatching = recoverFromStalls(element);
        // A new element for a new key may already be playing.
        if (!element.paused) follow(element);
        return () => {
          stopWatching();
          stop();
          if (videoRef.current === element) videoRef.current = null;
        };
      },
      onLoadedMetadata: (event) => {
        if (mediaKey === null) return;
        const element = event.currentTarget;
        const seconds = element.duration;
        if (Number.isFinite(seconds) && seconds > 0) setLoaded({ key: mediaKey, seconds });
        const pending = pendingSeek.current;
        if (pending !== null) {
          element.currentTime = Number.isFinite(seconds) ? Math.min(pending, seconds) : pending;
          pendingSeek.current = null;
        }
        readPosition(element);
      },
      onLoadedData: () => setPictureKey(mediaKey),
      onError: () => setFailedKey(mediaKey),
      onPlaying: (event) => {
        setPlayError(false);
        follow(event.currentTarget);
      },
      onPause: (event) => {
        stop();
        readPosition(event.currentTarget);
      },
      onEnded: (event) => {
        stop();
        readPosition(event.currentTarget);
      },
      onTimeUpdate: (event) => {
        const element = event.currentTarget;
        if (element.paused || !hasFrameCallback(element)) readPosition(element);
      },
      onSeeked: (event) => {
        const element = event.currentTarget;
        if (element.paused || !hasFrameCallback(element)) readPosition(element);
      },
    };
  }, [mediaKey, follow, stop]);

  return { mediaKey, position, duration, failed, hasPicture, playError, seek, playFrom, prepare, video };
}
