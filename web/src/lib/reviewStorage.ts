// Review choices kept in the web view's local storage for the exact file,
// under its fingerprint, so they come back when the same file is scanned again.

import type { ReviewDecision } from "./findings";

export const REVIEW_STORAGE_PREFIX = "morbakuvet:qc:review:v1:";

/** Choices not yet written, in the order made; the empty text means unreviewed. */
export type PendingChoices = Map<string, ReviewDecision | "">;

function isDecision(value: unknown): value is ReviewDecision {
  return value === "needsFix" || value === "intended";
}

/**
 * Reads the stored choices of a movie, applies the pending ones, writes the
 * result back (only when something was pending), empties `pending` and
 * answers the choices. Throws when storage can't be read or written or holds
 * text that is not JSON; `pending` is then left as it was.
 */
export function loadReviewChoices(
  fingerprint: string,
  pending: PendingChoices,
  storage: Storage = window.localStorage,
): Record<string, ReviewDecision> {
  const key = REVIEW_STORAGE_PREFIX + fingerprint;
  const text = storage.getItem(key);
  const choices = new Map<string, ReviewDecision>();
  if (text !== null) {
    const stored: unknown = JSON.parse(text);
    if (typeof stored === "object" && stored !== null) {
      for (const [k, v] of Object.entries(stored)) {
        if (isDecision(v)) choices.set(k, v);
      }
    }
  }
  if (pending.size > 0) {
    for (const [k, v] of pending) {
      if (v === "") choices.delete(k);
      else choices.set(k, v);
    }
    storage.setItem(key, JSON.stringify(Object.fromEntries(choices)));
    pending.clear();
  }
  return Object.fromEntries(choices);
}
