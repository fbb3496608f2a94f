// The page's state and its commands: the one place that runs the back end's commands. Each
// command turns what happens into the reducer's events; the page only lays out what this
// answers.

import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { warmFontsBetweenFrames } from "../fontWarmup";
import { deliveryChecks, type DeliverySettings } from "../lib/delivery";
import { findingKey } from "../lib/findings";
import { reviewMarkdown } from "../lib/review";
import { loadReviewChoices } from "../lib/reviewStorage";
import { markPageLive, takeEarlyOpen } from "../pageStart";
import { Channel, invoke, isInShell, onDragDropEvent, type UnlistenFn } from "../shell";
import type { Finding, MovieInspection, OpenMovieResponse, ScanMethod, ScanMovieResponse, ScanProgress } from "../types";
import { useUpdateChecks } from "../updates/useUpdateChecks";
import { initialPageState, pageReducer, type PageAction, type PageError, type PageState, type ReviewChoice } from "./pageState";
import type { PlaybackOptions } from "./playbackOptions";

const MOVIE_EXTENSION = /\.(mov|mp4|m4v)$/i;

/** The back end rejects with its error text; anything else is turned into text. */
function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function pageError(message: string, error?: unknown, tryFfmpeg = false): PageError {
  return { message, detail: error === undefined ? "" : errorText(error), tryFfmpeg };
}

/** Ends a call's channel: late messages no longer change the page. */
function retire<T>(channel: Channel<T>): void {
  channel.onmessage = () => {};
  channel.close();
}

/**
 * A function that stays the same object across renders and calls the latest
 * render's `fn`, so that memoised panels are not redrawn for a new callback.
 */
function useSteadyCallback<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void {
  const latest = useRef(fn);
  useEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

/**
 * The reducer's state, and a dispatch that also keeps the state its events lead to at hand:
 * flows that await read the state as it is now, not as their render saw it. The queue of
 * review choices waiting to be stored is always taken from there, the one copy that the
 * commands write to (React may run the reducer again for its own copy).
 */
function usePageReducer(): [PageState, (action: PageAction) => void, () => PageState] {
  const [state, dispatchToReact] = useReducer(pageReducer, undefined, initialPageState);
  const latest = useRef(state);
  const dispatch = useCallback((action: PageAction) => {
    latest.current = pageReducer(latest.current, action);
    dispatchToReact(action);
  }, []);
  const now = useCallback(() => latest.current, []);
  return [state, dispatch, now];
}

export function usePage() {
  const [state, dispatch, now] = usePageReducer();
  const { updates } = useUpdateChecks({ inspectionBusy: state.task !== null });

  const { movie, task, scan: scanState, review } = state;
  const busy = task !== null || updates.installing;
  const inspection = movie?.inspection ?? null;
  const video = inspection?.video ?? null;
  const ffmpegAvailable = movie?.ffmpegAvailable ?? false;
  const canScan = (video?.builtInScan ?? false) || ffmpegAvailable;
  const canChooseMethod = (video?.builtInScan ?? false) && ffmpegAvailable;
  const nextScanLabel = !canScan
    ? "Unavailable"
    : scanState.method === "builtIn" || !ffmpegAvailable
      ? "NativeAV"
      : "FFmpeg";
  const scanning = task === "scanning";
  const lastReport = scanState.report;
  const decoderSource = scanning ? scanState.progress : (lastReport ?? scanState.progress);
  const deliveryResult = useMemo(
    () =>
      inspection === null
        ? null
        : deliveryChecks(
            state.deliverySettings,
            inspection.video,
            inspection.audio,
            scanning ? null : (lastReport?.audio.measurements ?? null),
          ),
    [state.deliverySettings, inspection, lastReport, scanning],
  );

  const busyNow = () => now().task !== null || updates.installing;
  const fail = (message: string, error?: unknown, tryFfmpeg = false) =>
    dispatch({ type: "failed", error: pageError(message, error, tryFfmpeg) });

  const openMovie = async (droppedPath?: string) => {
    if (busyNow()) return;
    dispatch({ type: "openStarted" });
    try {
      const answer = await invoke<OpenMovieResponse | null>(
        "open_movie",
        droppedPath === undefined ? {} : { droppedPath },
      );
      if (answer !== null) dispatch({ type: "opened", answer });
    } catch (error) {
      fail("Couldn’t open this movie.", error);
    } finally {
      dispatch({ type: "taskEnded" });
    }
  };

  const handleDrop = (paths: string[]) => {
    if (busyNow()) {
      dispatch({ type: "dropped", whileBusy: true });
      return;
    }
    dispatch({ type: "dropped", whileBusy: false });
    const [path] = paths;
    if (paths.length !== 1 || path === undefined || !MOVIE_EXTENSION.test(path)) {
      fail("Drop one MOV, MP4, or M4V movie.");
      return;
    }
    void openMovie(path);
  };

  const previewFrames = async () => {
    if (busyNow()) return;
    dispatch({ type: "samplingStarted" });
    try {
      const sampled = await invoke<MovieInspection>("inspect_samples");
      dispatch({ type: "samplesInspected", sampled });
    } catch (error) {
      fail("Couldn’t prepare the frame previews.", error);
    } finally {
      dispatch({ type: "taskEnded" });
    }
  };

  const identify = async (): Promise<{ fingerprint: string | null; warning: string | null }> => {
    dispatch({ type: "identifyStarted" });
    let channel: Channel<number> | undefined;
    try {
      channel = new Channel<number>((percent) => dispatch({ type: "hashProgress", percent }));
      const answer = await invoke<string | null>("identify_movie", { progress: channel });
      return answer === null
        ? { fingerprint: null, warning: "Review choices apply to this session only." }
        : { fingerprint: answer, warning: null };
    } catch (error) {
      return { fingerprint: null, warning: `Review choices couldn’t be saved for this export. ${errorText(error)}` };
    } finally {
      if (channel !== undefined) retire(channel);
    }
  };

  const scan = async () => {
    if (busyNow() || movie === null || !canScan) return;
    const hadReport = lastReport !== null;
    const method = scanState.method;
    const suggestFfmpeg = canChooseMethod && method === "builtIn";
    dispatch({ type: "scanStarted" });
    try {
      let answer: ScanMovieResponse | null;
      const channel = new Channel<ScanProgress>((progress) => dispatch({ type: "scanProgress", progress }));
      try {
        answer = await invoke<ScanMovieResponse | null>("scan_movie", { method, progress: channel });
      } finally {
        retire(channel);
      }
      if (answer === null) {
        dispatch({ type: "scanCancelled" });
        return;
      }
      dispatch({ type: "scanEnded", report: answer.report });
      let known = answer.fingerprint;
      let warning: string | null = null;
      if (known === null && answer.report.findings.length > 0) {
        ({ fingerprint: known, warning } = await identify());
      }
      let choices = null;
      if (known !== null) {
        try {
          choices = loadReviewChoices(known, now().review.pending);
        } catch (error) {
          console.error("Reading the stored review choices failed:", error);
          warning = "Review choices could not be read or saved on this device.";
        }
      }
      dispatch({ type: "identified", fingerprint: known, choices, warning });
    } catch (error) {
      const message = suggestFfmpeg
        ? "Couldn’t finish the scan. Choose FFmpeg under Scan details and speed tips."
        : hadReport
          ? "Couldn’t finish the movie scan. Showing the previous findings."
          : "Couldn’t finish the movie scan.";
      dispatch({ type: "scanFailed", error: pageError(message, error, !ffmpegAvailable) });
    } finally {
      dispatch({ type: "scanFinished" });
    }
  };

  const stopScan = async () => {
    dispatch({ type: "stopRequested" });
    try {
      const stopped = await invoke<boolean>("cancel_scan");
      if (!stopped) dispatch({ type: "stopRefused" });
    } catch (error) {
      dispatch({ type: "stopFailed", error: pageError("Couldn’t stop the scan.", error) });
    }
  };

  const recordReview = (finding: Finding, choice: ReviewChoice) => {
    const key = findingKey(finding);
    const { pending, fingerprint } = now().review;
    pending.set(key, choice);
    dispatch({ type: "reviewChosen", key, choice });
    if (fingerprint === null) return;
    try {
      dispatch({ type: "reviewStored", choices: loadReviewChoices(fingerprint, pending) });
    } catch (error) {
      console.error("Storing the review choice failed:", error);
      dispatch({ type: "reviewNotStored", warning: "Review choices could not be saved on this device." });
    }
  };

  const exportReview = async () => {
    if (movie === null || lastReport === null || deliveryResult === null || busyNow()) return;
    dispatch({ type: "exportStarted" });
    try {
      const markdown = reviewMarkdown({
        fileName: movie.inspection.fileName,
        duration: lastReport.durationSeconds,
        fingerprint: review.fingerprint,
        audio: lastReport.audio,
        delivery: deliveryResult,
        findings: lastReport.findings,
        review: review.choices,
      });
      const saved = await invoke<boolean>("save_review", { markdown });
      if (saved) dispatch({ type: "exported" });
    } catch (error) {
      fail("Couldn’t save the review.", error);
    } finally {
      dispatch({ type: "taskEnded" });
    }
  };

  const preparePlayback = async () => {
    if (busyNow()) return;
    dispatch({ type: "preparationStarted" });
    let channel: Channel<number> | undefined;
    try {
      channel = new Channel<number>((seconds) => dispatch({ type: "preparationProgress", seconds }));
      const key = await invoke<string | null>("prepare_playback", { progress: channel });
      if (key !== null) dispatch({ type: "prepared", key });
    } catch (error) {
      fail("Couldn’t prepare compatible playback.", error);
    } finally {
      if (channel !== undefined) retire(channel);
      dispatch({ type: "taskEnded" });
    }
  };

  const cancelPreparation = async () => {
    try {
      await invoke("cancel_playback_preparation");
    } catch (error) {
      fail("Couldn’t stop playback preparation.", error);
    }
  };

  // Once the page shows, its button ready, the faces an open brings into use are loaded
  // between frames, so the first File details need not wait for them.
  useEffect(() => {
    if (isInShell()) warmFontsBetweenFrames(document);
  }, []);

  // The built page shows before its script runs; a press of "Open movie…" in between is
  // acted on here, once, while nothing else has happened yet. From then on the page is live.
  useEffect(() => {
    if (takeEarlyOpen()) void openMovie();
    markPageLive();
  }, []);

  // One subscription for as long as the page shows; it calls whatever handler is current, which
  // knows whether the page is busy. Subscribing anew as the page turns busy or idle would drop
  // what arrives while the new subscription's round trips are still on their way.
  const onDrop = useSteadyCallback(handleDrop);
  useEffect(() => {
    if (!isInShell()) return undefined;
    let active = true;
    let stop: UnlistenFn | undefined;
    onDragDropEvent((event) => {
      if (active && event.type === "drop") onDrop(event.paths);
    })
      .then((unlisten) => {
        if (active) stop = unlisten;
        else unlisten();
      })
      .catch((error: unknown) => console.error("Subscribing to dropped files failed:", error));
    return () => {
      active = false;
      stop?.();
    };
  }, [onDrop]);

  const onPreviewFrames = useSteadyCallback(() => void previewFrames());
  // The same objects from render to render, as the state setters they stand for were.
  const settings = useMemo(
    () => ({
      setDeliverySettings: (settings: DeliverySettings) => dispatch({ type: "deliverySettingsChanged", settings }),
      setFileDetailsExpanded: (expanded: boolean) => dispatch({ type: "fileDetailsExpanded", expanded }),
      setDeliveryExpanded: (expanded: boolean) => dispatch({ type: "deliveryExpanded", expanded }),
      setScanMethod: (method: ScanMethod) => dispatch({ type: "scanMethodChosen", method }),
    }),
    [dispatch],
  );

  const playbackOptions: PlaybackOptions | null =
    movie === null
      ? null
      : {
          originalKey: movie.inspection.requiresPlaybackCopy ? null : movie.playbackKey,
          compatibleKey: state.playback.compatibleKey,
          canPrepare: ffmpegAvailable && !busy,
          ffmpegAvailable,
          preparing: task === "preparingPlayback",
          preparedSeconds: state.playback.preparedSeconds,
          onPrepare: () => void preparePlayback(),
          onCancelPreparation: () => void cancelPreparation(),
        };

  return {
    state,
    updates,
    busy,
    inspection,
    video,
    ffmpegAvailable,
    canScan,
    canChooseMethod,
    nextScanLabel,
    scanning,
    decoderSource,
    deliveryResult,
    playbackOptions,
    openMovie: () => void openMovie(),
    scan: () => void scan(),
    stopScan: () => void stopScan(),
    recordReview,
    exportReview: () => void exportReview(),
    onPreviewFrames,
    ...settings,
  };
}

export type Page = ReturnType<typeof usePage>;
