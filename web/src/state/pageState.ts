// Shapes of the page state that the page shell hands to its panels.

import type { ReviewDecision } from "../lib/findings";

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
