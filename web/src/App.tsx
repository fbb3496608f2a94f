// The page: holds every piece of shared state and is the one place that runs
// the back end's commands; the panels get their state and callbacks from here.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { markPageLive, takeEarlyOpen } from "./pageStart";
import { warmFontsBetweenFrames } from "./fontWarmup";
import { DeliveryChecks } from "./components/DeliveryChecks";
import { FfmpegHelp } from "./components/FfmpegHelp";
import { FileDetails } from "./components/FileDetails";
import { FramePreview } from "./components/FramePreview";
import { LegalDialogSlot, UpdateNoticeSlot, usePageUpdates } from "./components/pageSeams";
import type { PlaybackOptions } from "./state/playbackOptions";
import { ScanDetails } from "./components/ScanDetails";
import { ScanPanel } from "./components/ScanPanel";
import { TechnicalDetails } from "./components/TechnicalDetails";
import { deliveryChecks, defaultDeliverySettings, withoutDeliveryTrack, type DeliverySettings } from "./lib/delivery";
import { findingKey } from "./lib/findings";
import { reviewMarkdown } from "./lib/review";
import { loadReviewChoices, type PendingChoices } from "./lib/reviewStorage";
import type { BusyTask, Interruption, PageError, ReviewChoice, ReviewChoices } from "./state/pageState";
import { Channel, invoke, isInShell, onDragDropEvent, type UnlistenFn } from "./shell";
import type {
  Finding,
  MovieInspection,
  OpenMovieResponse,
  ScanMethod,
  ScanMovieResponse,
  ScanProgress,
  ScanReport,
} from "./types";

const MOVIE_EXTENSION = /\.(mov|mp4|m4v)$/i;

/** The back end rejects with its error text; anything else is turned into text. */
function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Ends a call's channel: late messages no longer change the page. */
function retire<T>(channel: Channel<T>): void {
  channel.onmessage = () => {};
  channel.close();
}

function ScanButton(props: {
  busyTask: BusyTask | null;
  busy: boolean;
  canScan: boolean;
  interruption: Interruption;
  onScan: () => void;
  onStop: () => void;
}) {
  if (props.busyTask === "scanning") {
    // Stays focusable while the stop request is under way, but does nothing.
    const inert = props.interruption === "stopping";
    return (
      <button type="button" className="secondary" aria-disabled={inert || undefined} onClick={inert ? undefined : props.onStop}>
        Cancel scan
      </button>
    );
  }
  if (props.busyTask === "identifying") {
    // The skip control lives in the scan panel during identification.
    return (
      <button type="button" aria-disabled="true">
        Scan movie
      </button>
    );
  }
  return (
    <button type="button" disabled={props.busy || !props.canScan} onClick={props.onScan}>
      Scan movie
    </button>
  );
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

export default function App() {
  const [movie, setMovie] = useState<OpenMovieResponse | null>(null);
  const [deliverySettings, setDeliverySettings] = useState<DeliverySettings>(() => defaultDeliverySettings("off"));
  const [fileDetailsExpanded, setFileDetailsExpanded] = useState(true);
  const [deliveryExpanded, setDeliveryExpanded] = useState(true);
  const [busyTask, setBusyTaskState] = useState<BusyTask | null>(null);
  const [scanMethod, setScanMethod] = useState<ScanMethod>("automatic");
  const [scanProgress, setScanProgress] = useState<ScanProgress | null>(null);
  const [hashPercent, setHashPercent] = useState<number | null>(null);
  const [fingerprint, setFingerprintState] = useState<string | null>(null);
  const [review, setReview] = useState<ReviewChoices>({});
  const [dropNotice, setDropNotice] = useState(false);
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [reviewWarning, setReviewWarning] = useState<string | null>(null);
  const [lastReport, setLastReport] = useState<ScanReport | null>(null);
  const [compatibleKey, setCompatibleKey] = useState<string | null>(null);
  const [preparedSeconds, setPreparedSeconds] = useState<number | null>(null);
  const [pageError, setPageError] = useState<PageError | null>(null);
  const [interruption, setInterruption] = useState<Interruption>(null);

  // Read inside flows that await: the rendered values would be stale there.
  const busyTaskRef = useRef<BusyTask | null>(null);
  const openInFlight = useRef(false);
  const fingerprintRef = useRef<string | null>(null);
  const pendingChoices = useRef<PendingChoices>(new Map());

  const updates = usePageUpdates({ inspectionBusy: busyTask !== null });

  const busy = busyTask !== null || updates.installing;
  const inspection = movie?.inspection ?? null;
  const video = inspection?.video ?? null;
  const ffmpegAvailable = movie?.ffmpegAvailable ?? false;
  const canScan = (video?.builtInScan ?? false) || ffmpegAvailable;
  const canChooseMethod = (video?.builtInScan ?? false) && ffmpegAvailable;
  const nextScanLabel = !canScan
    ? "Unavailable"
    : scanMethod === "builtIn" || !ffmpegAvailable
      ? "NativeAV"
      : "FFmpeg";
  const scanning = busyTask === "scanning";
  const decoderSource = scanning ? scanProgress : (lastReport ?? scanProgress);
  const deliveryResult = useMemo(
    () =>
      inspection === null
        ? null
        : deliveryChecks(
            deliverySettings,
            inspection.video,
            inspection.audio,
            scanning ? null : (lastReport?.audio.measurements ?? null),
          ),
    [deliverySettings, inspection, lastReport, scanning],
  );

  const setTask = (task: BusyTask | null) => {
    busyTaskRef.current = task;
    setBusyTaskState(task);
  };
  const busyNow = () => busyTaskRef.current !== null || updates.installing;
  const setFingerprint = (value: string | null) => {
    fingerprintRef.current = value;
    setFingerprintState(value);
  };
  const showError = (message: string, error?: unknown, tryFfmpeg = false) => {
    setPageError({ message, detail: error === undefined ? "" : errorText(error), tryFfmpeg });
  };

  const openMovie = async (droppedPath?: string) => {
    if (busyNow() || openInFlight.current) return;
    openInFlight.current = true;
    setDropNotice(false);
    setTask("opening");
    setPageError(null);
    try {
      const answer = await invoke<OpenMovieResponse | null>(
        "open_movie",
        droppedPath === undefined ? {} : { droppedPath },
      );
      if (answer !== null) {
        setMovie(answer);
        setFileDetailsExpanded(true);
        setDeliveryExpanded(true);
        setDeliverySettings(withoutDeliveryTrack);
        setCompatibleKey(null);
        setPreparedSeconds(null);
        setLastReport(null);
        setExportStatus(null);
        setFingerprint(null);
        setReviewWarning(null);
        setScanProgress(null);
        setInterruption(null);
        setScanMethod("automatic");
        setReview({});
        pendingChoices.current.clear();
      }
    } catch (error) {
      showError("Couldn’t open this movie.", error);
    } finally {
      openInFlight.current = false;
      setTask(null);
    }
  };

  const handleDrop = (paths: string[]) => {
    if (busyNow() || openInFlight.current) {
      setDropNotice(true);
      return;
    }
    setDropNotice(false);
    const [path] = paths;
    if (paths.length !== 1 || path === undefined || !MOVIE_EXTENSION.test(path)) {
      showError("Drop one MOV, MP4, or M4V movie.");
      return;
    }
    void openMovie(path);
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
  const dropHandler = useRef(handleDrop);
  useEffect(() => {
    dropHandler.current = handleDrop;
  });
  useEffect(() => {
    if (!isInShell()) return undefined;
    let active = true;
    let stop: UnlistenFn | undefined;
    onDragDropEvent((event) => {
      if (active && event.type === "drop") dropHandler.current(event.paths);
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
  }, []);

  const previewFrames = async () => {
    if (busyNow()) return;
    setTask("sampling");
    setPageError(null);
    try {
      const sampled = await invoke<MovieInspection>("inspect_samples");
      // The time shown under Info stays the time the open took.
      setMovie((m) => (m === null ? m : { ...m, inspection: { ...sampled, elapsedMs: m.inspection.elapsedMs } }));
    } catch (error) {
      showError("Couldn’t prepare the frame previews.", error);
    } finally {
      setTask(null);
    }
  };

  const identify = async (): Promise<{ fingerprint: string | null; warning: string | null }> => {
    setTask("identifying");
    setHashPercent(0);
    setReviewWarning(null);
    let channel: Channel<number> | undefined;
    try {
      channel = new Channel<number>((percent) => setHashPercent(percent));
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
    const suggestFfmpeg = canChooseMethod && scanMethod === "builtIn";
    setTask("scanning");
    setFileDetailsExpanded(false);
    setDeliveryExpanded(false);
    setPageError(null);
    setScanProgress(null);
    setExportStatus(null);
    setInterruption(null);
    setHashPercent(null);
    try {
      let answer: ScanMovieResponse | null;
      const channel = new Channel<ScanProgress>((progress) => setScanProgress(progress));
      try {
        answer = await invoke<ScanMovieResponse | null>("scan_movie", { method: scanMethod, progress: channel });
      } finally {
        retire(channel);
      }
      if (answer === null) {
        setInterruption("cancelled");
        return;
      }
      setLastReport(answer.report);
      setInterruption(null);
      let known = answer.fingerprint;
      let warning: string | null = null;
      if (known === null && answer.report.findings.length > 0) {
        ({ fingerprint: known, warning } = await identify());
      }
      if (known !== null) {
        try {
          setReview(loadReviewChoices(known, pendingChoices.current));
        } catch (error) {
          console.error("Reading the stored review choices failed:", error);
          warning = "Review choices could not be read or saved on this device.";
        }
      }
      setFingerprint(known);
      setReviewWarning(warning);
      setInterruption(null);
    } catch (error) {
      const message = suggestFfmpeg
        ? "Couldn’t finish the scan. Choose FFmpeg under Scan details and speed tips."
        : hadReport
          ? "Couldn’t finish the movie scan. Showing the previous findings."
          : "Couldn’t finish the movie scan.";
      showError(message, error, !ffmpegAvailable);
      setInterruption(null);
    } finally {
      setHashPercent(null);
      setTask(null);
    }
  };

  const stopScan = async () => {
    setInterruption("stopping");
    try {
      const stopped = await invoke<boolean>("cancel_scan");
      if (!stopped) setInterruption((current) => (current === "stopping" ? null : current));
    } catch (error) {
      showError("Couldn’t stop the scan.", error);
      setInterruption(null);
    }
  };

  const recordReview = (finding: Finding, choice: ReviewChoice) => {
    const key = findingKey(finding);
    pendingChoices.current.set(key, choice);
    setReview((current) => {
      const next = { ...current };
      if (choice === "") delete next[key];
      else next[key] = choice;
      return next;
    });
    const known = fingerprintRef.current;
    if (known === null) return;
    try {
      setReview(loadReviewChoices(known, pendingChoices.current));
      setReviewWarning(null);
    } catch (error) {
      console.error("Storing the review choice failed:", error);
      setReviewWarning("Review choices could not be saved on this device.");
    }
  };

  const exportReview = async () => {
    if (movie === null || lastReport === null || deliveryResult === null || busyNow()) return;
    setPageError(null);
    setExportStatus(null);
    setTask("exporting");
    try {
      const markdown = reviewMarkdown({
        fileName: movie.inspection.fileName,
        duration: lastReport.durationSeconds,
        fingerprint,
        audio: lastReport.audio,
        delivery: deliveryResult,
        findings: lastReport.findings,
        review,
      });
      const saved = await invoke<boolean>("save_review", { markdown });
      if (saved) setExportStatus("Markdown review saved.");
    } catch (error) {
      showError("Couldn’t save the review.", error);
    } finally {
      setTask(null);
    }
  };

  const preparePlayback = async () => {
    if (busyNow()) return;
    setTask("preparingPlayback");
    setPageError(null);
    setPreparedSeconds(null);
    let channel: Channel<number> | undefined;
    try {
      channel = new Channel<number>((seconds) => setPreparedSeconds(seconds));
      const key = await invoke<string | null>("prepare_playback", { progress: channel });
      if (key !== null) setCompatibleKey(key);
    } catch (error) {
      showError("Couldn’t prepare compatible playback.", error);
    } finally {
      if (channel !== undefined) retire(channel);
      setTask(null);
    }
  };

  const cancelPreparation = async () => {
    try {
      await invoke("cancel_playback_preparation");
    } catch (error) {
      showError("Couldn’t stop playback preparation.", error);
    }
  };

  const onPreviewFrames = useSteadyCallback(() => void previewFrames());

  const playbackOptions: PlaybackOptions | null =
    movie === null
      ? null
      : {
          originalKey: movie.inspection.requiresPlaybackCopy ? null : movie.playbackKey,
          compatibleKey,
          canPrepare: ffmpegAvailable && !busy,
          ffmpegAvailable,
          preparing: busyTask === "preparingPlayback",
          preparedSeconds,
          onPrepare: () => void preparePlayback(),
          onCancelPreparation: () => void cancelPreparation(),
        };

  return (
    <main className="app">
      <header className="app-header">
        <h1>Movie inspector</h1>
        <button
          type="button"
          className={video !== null && canScan ? "secondary" : undefined}
          disabled={busy}
          data-early-open=""
          onClick={() => void openMovie()}
        >
          Open movie…
        </button>
      </header>
      <LegalDialogSlot />
      {updates.open && <UpdateNoticeSlot updates={updates} inspectionBusy={busyTask !== null} />}
      {dropNotice && (
        <p className="notice" role="status">
          {busy ? "Finish or cancel the current task before dropping another movie." : "Drop the movie again to open it."}
        </p>
      )}
      {busyTask === "opening" && (
        <p className="notice" role="status">
          Opening movie…
        </p>
      )}
      {pageError !== null && (
        <section className="panel error">
          <p role="alert">{pageError.message}</p>
          {pageError.detail !== "" && <TechnicalDetails text={pageError.detail} />}
          {pageError.tryFfmpeg && <FfmpegHelp action="scanFallback" />}
        </section>
      )}
      {movie !== null && inspection !== null && deliveryResult !== null && playbackOptions !== null && (
        <div className="report" key={movie.playbackKey}>
          <FileDetails inspection={inspection} expanded={fileDetailsExpanded} onExpandedChange={setFileDetailsExpanded} />
          <DeliveryChecks
            settings={deliverySettings}
            result={deliveryResult}
            audio={inspection.audio}
            expanded={deliveryExpanded}
            onExpandedChange={setDeliveryExpanded}
            onChange={setDeliverySettings}
          />
          {video !== null && (
            <ScanPanel
              key={inspection.fileName}
              duration={inspection.durationSeconds}
              audio={inspection.audio}
              progress={scanProgress}
              result={scanning ? null : lastReport}
              isScanning={scanning}
              hashPercent={hashPercent}
              exportStatus={exportStatus}
              review={review}
              reviewWarning={reviewWarning}
              onReview={recordReview}
              onExport={() => void exportReview()}
              onSkipIdentification={() => void stopScan()}
              exporting={busyTask === "exporting"}
              busy={busy}
              interruption={interruption}
              playbackOptions={playbackOptions}
              actions={
                <ScanButton
                  busyTask={busyTask}
                  busy={busy}
                  canScan={canScan}
                  interruption={interruption}
                  onScan={() => void scan()}
                  onStop={() => void stopScan()}
                />
              }
            >
              {!canScan && <FfmpegHelp action="scan" />}
              <ScanDetails
                ffmpegAvailable={ffmpegAvailable}
                canScan={canScan}
                canChooseMethod={canChooseMethod}
                nextScanLabel={nextScanLabel}
                decoderSource={decoderSource}
                scanning={scanning}
                lastReport={lastReport}
                scanMethod={scanMethod}
                onScanMethodChange={setScanMethod}
                busy={busy}
              />
            </ScanPanel>
          )}
          {video !== null && video.nativeAv && (
            <FramePreview
              video={video}
              audio={inspection.audio}
              busy={busy}
              sampling={busyTask === "sampling"}
              onPreview={onPreviewFrames}
            />
          )}
        </div>
      )}
      {movie === null && !busy && pageError === null && (
        <section className="panel empty">
          <p>Drop a MOV, MP4, or M4V here, or choose Open movie.</p>
        </section>
      )}
    </main>
  );
}
