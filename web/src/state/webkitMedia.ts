// WebKitGTK's GStreamer player can stall for good after a seek: when it pauses
// to buffer and the report that the buffer is full arrives while that pause is
// still under way, the report is dropped, and with the buffer already full no
// further report comes. The element then stays "playing" without moving, most
// often on a busy machine. Pausing and playing again makes the player look at
// its buffer afresh.

/** How often a playing element is checked for movement. */
export const STALL_CHECK_MS = 500;
/** Checks without movement, while the element lacks data to go on, before it is restarted. */
export const STALL_CHECKS = 3;

const HAVE_FUTURE_DATA = 3;

/**
 * Restarts a playing element that has not moved for STALL_CHECKS checks while
 * it reports too little data to go on, telling `onRestart` each time. An element
 * with an error is left alone: it will not move again, and the page says why.
 * Returns the function that stops watching.
 */
export function recoverFromStalls(video: HTMLVideoElement, onRestart?: () => void): () => void {
  let last = video.currentTime;
  let still = 0;
  const timer = setInterval(() => {
    const now = video.currentTime;
    if (
      video.error !== null ||
      video.paused ||
      video.ended ||
      video.seeking ||
      now !== last ||
      video.readyState >= HAVE_FUTURE_DATA
    ) {
      last = now;
      still = 0;
      return;
    }
    still += 1;
    if (still < STALL_CHECKS) return;
    still = 0;
    onRestart?.();
    video.pause();
    try {
      // Older engines answer undefined rather than a promise.
      (video.play() as Promise<void> | undefined)?.catch(() => {});
    } catch {
      // A refused start leaves the element paused, where the user can start it.
    }
  }, STALL_CHECK_MS);
  return () => clearInterval(timer);
}
