// The user's review choices, kept in the web view's local storage for the
// exact file (its SHA-256 fingerprint), so a rescan of the same file brings
// them back.

import type { ReviewDecision } from "./findings";

export const REVIEW_STORAGE_PREFIX = "morbakuvet:qc:review:v1:";

/** A choice waiting to be stored; the empty text sets the finding back to unreviewed. */
export type PendingChoice = ReviewDecision | "";
/** Choices not yet written, in the order made. */
export type PendingChoices = Map<string, PendingChoice>;

/** The part of local storage this needs; tests hand in their own. */
export type ReviewStorage = Pick<Storage, "getItem" | "setItem">;

function isDecision(value: unknown): value is ReviewDecision {
  return value === "needsFix" || value === "intended";
}

/**
 * Reads the stored choices of a fingerprint and, when choices are pending,
 * applies them in order, stores the result as compact JSON and empties
 * `pending`. Throws when the storage can't be reached, the stored text is
 * not JSON, or the write is refused; `pending` is then left as it was.
 */
export function loadReviewChoices(
  fingerprint: string,
  pending: Map<string, PendingChoice>,
  storage: ReviewStorage = window.localStorage,
): Record<string, ReviewDecision> {
  const key = REVIEW_STORAGE_PREFIX + fingerprint;
  const text = storage.getItem(key);
  // A Map keeps any key a stored object may hold ("__proto__" included) as data.
  const choices = new Map<string, ReviewDecision>();
  if (text !== null) {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "object" && parsed !== null) {
      for (const [findingKey, value] of Object.entries(parsed)) {
        if (isDecision(value)) choices.set(findingKey, value);
      }
    }
  }
  if (pending.size > 0) {
    for (const [findingKey, choice] of pending) {
      if (choice === "") choices.delete(findingKey);
      else choices.set(findingKey, choice);
    }
    storage.setItem(key, JSON.stringify(Object.fromEntries(choices)));
    pending.clear();
  }
  return Object.fromEntries(choices);
}
