// The page's state in one place: the open movie, the running task, the scan, the review, the
// playback copy and the page's error, and the events that change them. Everything that belongs
// to one movie comes from one initial value, so a new movie starts from nothing of the last.

import { defaultDeliverySettings, withoutDeliveryTrack, type DeliverySettings } from "../lib/delivery";
import type { ReviewDecision } from "../lib/findings";
import type { PendingChoices } from "../lib/reviewStorage";
import type { MovieInspection, OpenMovieResponse, ScanMethod, ScanProgress, ScanReport } from "../types";

/** The page's one running task; null when idle. */
export type BusyTask =
  | "opening"
  | "sampling"
  | "scanning"
  | "identifying"
  | "exporting"
  | "preparingPlayback";

/** Where a stop request of a scan or identification stands. */
export type Interruption = null | "stopping" | "cancelled";

/** The review choices shown and exported, by `findingKey`. */
export type ReviewChoices = Readonly<Record<string, ReviewDecision>>;

/** A choice as the user makes it: the empty text means back to unreviewed. */
export type ReviewChoice = ReviewDecision | "";

/** The error panel's content. */
export interface PageError {
  message: string;
  /** The back end's error text, shown under Technical details when not empty. */
  detail: string;
  /** Adds the FFmpeg help for trying a compatibility scan. */
  tryFfmpeg: boolean;
}

/** What one open movie's page holds besides the movie itself. */
export interface MovieState {
  fileDetailsExpanded: boolean;
  deliveryExpanded: boolean;
  scan: {
    method: ScanMethod;
    progress: ScanProgress | null;
    /** The identification's progress while it runs. */
    hashPercent: number | null;
    /** The last finished scan's report. */
    report: ScanReport | null;
    interruption: Interruption;
  };
  review: {
    fingerprint: string | null;
    choices: ReviewChoices;
    warning: string | null;
    exportStatus: string | null;
    /**
     * Choices not yet written to storage: a queue that loadReviewChoices empties as it
     * writes, not something the page shows. It belongs to the movie, so it starts anew too.
     */
    pending: PendingChoices;
  };
  playback: {
    compatibleKey: string | null;
    preparedSeconds: number | null;
  };
}

export interface PageState extends MovieState {
  movie: OpenMovieResponse | null;
  task: BusyTask | null;
  error: PageError | null;
  dropNotice: boolean;
  /** Kept from movie to movie (the preset and its values), except the audio track. */
  deliverySettings: DeliverySettings;
}

/** A movie's state before anything has happened to it. */
export function initialMovieState(): MovieState {
  return {
    fileDetailsExpanded: true,
    deliveryExpanded: true,
    scan: { method: "automatic", progress: null, hashPercent: null, report: null, interruption: null },
    review: { fingerprint: null, choices: {}, warning: null, exportStatus: null, pending: new Map() },
    playback: { compatibleKey: null, preparedSeconds: null },
  };
}

export function initialPageState(): PageState {
  return {
    movie: null,
    task: null,
    error: null,
    dropNotice: false,
    deliverySettings: defaultDeliverySettings("off"),
    ...initialMovieState(),
  };
}

export type PageAction =
  | { type: "openStarted" }
  | { type: "opened"; answer: OpenMovieResponse }
  | { type: "taskEnded" }
  | { type: "failed"; error: PageError }
  | { type: "dropped"; whileBusy: boolean }
  | { type: "samplingStarted" }
  | { type: "samplesInspected"; sampled: MovieInspection }
  | { type: "scanStarted" }
  | { type: "scanProgress"; progress: ScanProgress }
  | { type: "scanCancelled" }
  | { type: "scanEnded"; report: ScanReport }
  | { type: "identifyStarted" }
  | { type: "hashProgress"; percent: number }
  | { type: "identified"; fingerprint: string | null; choices: ReviewChoices | null; warning: string | null }
  | { type: "scanFailed"; error: PageError }
  | { type: "scanFinished" }
  | { type: "stopRequested" }
  | { type: "stopRefused" }
  | { type: "stopFailed"; error: PageError }
  | { type: "reviewChosen"; key: string; choice: ReviewChoice }
  | { type: "reviewStored"; choices: ReviewChoices }
  | { type: "reviewNotStored"; warning: string }
  | { type: "exportStarted" }
  | { type: "exported" }
  | { type: "preparationStarted" }
  | { type: "preparationProgress"; seconds: number }
  | { type: "prepared"; key: string }
  | { type: "deliverySettingsChanged"; settings: DeliverySettings }
  | { type: "fileDetailsExpanded"; expanded: boolean }
  | { type: "deliveryExpanded"; expanded: boolean }
  | { type: "scanMethodChosen"; method: ScanMethod };

export function pageReducer(state: PageState, action: PageAction): PageState {
  const scan = (change: Partial<MovieState["scan"]>): PageState => ({ ...state, scan: { ...state.scan, ...change } });
  switch (action.type) {
    case "openStarted":
      return { ...state, dropNotice: false, task: "opening", error: null };
    case "opened":
      return {
        ...state,
        ...initialMovieState(),
        movie: action.answer,
        deliverySettings: withoutDeliveryTrack(state.deliverySettings),
      };
    case "taskEnded":
      return { ...state, task: null };
    case "failed":
      return { ...state, error: action.error };
    case "dropped":
      // The notice asks to drop again once the page is free; a drop it can take hides it.
      return { ...state, dropNotice: action.whileBusy };
    case "samplingStarted":
      return { ...state, task: "sampling", error: null };
    case "samplesInspected": {
      const movie = state.movie;
      if (movie === null) return state;
      // The time shown under Info stays the time the open took.
      const inspection = { ...action.sampled, elapsedMs: movie.inspection.elapsedMs };
      return { ...state, movie: { ...movie, inspection } };
    }
    case "scanStarted":
      return {
        ...state,
        task: "scanning",
        fileDetailsExpanded: false,
        deliveryExpanded: false,
        error: null,
        scan: { ...state.scan, progress: null, interruption: null, hashPercent: null },
        review: { ...state.review, exportStatus: null },
      };
    case "scanProgress":
      return scan({ progress: action.progress });
    case "scanCancelled":
      return scan({ interruption: "cancelled" });
    case "scanEnded":
      return scan({ report: action.report, interruption: null });
    case "identifyStarted":
      return {
        ...state,
        task: "identifying",
        scan: { ...state.scan, hashPercent: 0 },
        review: { ...state.review, warning: null },
      };
    case "hashProgress":
      return scan({ hashPercent: action.percent });
    case "identified":
      return {
        ...state,
        scan: { ...state.scan, interruption: null },
        review: {
          ...state.review,
          choices: action.choices ?? state.review.choices,
          fingerprint: action.fingerprint,
          warning: action.warning,
        },
      };
    case "scanFailed":
    case "stopFailed":
      return { ...state, error: action.error, scan: { ...state.scan, interruption: null } };
    case "scanFinished":
      return { ...state, task: null, scan: { ...state.scan, hashPercent: null } };
    case "stopRequested":
      return scan({ interruption: "stopping" });
    case "stopRefused":
      return state.scan.interruption === "stopping" ? scan({ interruption: null }) : state;
    case "reviewChosen": {
      const choices = { ...state.review.choices };
      if (action.choice === "") delete choices[action.key];
      else choices[action.key] = action.choice;
      return { ...state, review: { ...state.review, choices } };
    }
    case "reviewStored":
      return { ...state, review: { ...state.review, choices: action.choices, warning: null } };
    case "reviewNotStored":
      return { ...state, review: { ...state.review, warning: action.warning } };
    case "exportStarted":
      return { ...state, error: null, task: "exporting", review: { ...state.review, exportStatus: null } };
    case "exported":
      return { ...state, review: { ...state.review, exportStatus: "Markdown review saved." } };
    case "preparationStarted":
      return { ...state, task: "preparingPlayback", error: null, playback: { ...state.playback, preparedSeconds: null } };
    case "preparationProgress":
      return { ...state, playback: { ...state.playback, preparedSeconds: action.seconds } };
    case "prepared":
      return { ...state, playback: { ...state.playback, compatibleKey: action.key } };
    case "deliverySettingsChanged":
      return { ...state, deliverySettings: action.settings };
    case "fileDetailsExpanded":
      return { ...state, fileDetailsExpanded: action.expanded };
    case "deliveryExpanded":
      return { ...state, deliveryExpanded: action.expanded };
    case "scanMethodChosen":
      return scan({ method: action.method });
  }
}
