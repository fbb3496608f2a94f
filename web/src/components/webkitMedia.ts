// Two faults of the web view's GStreamer player that a reviewer meets on a busy
// machine, and what the page does about them.
//
// 1. Before a movie plays, the player copies it into a hidden file under
//    /var/tmp (on-disk buffering), whatever its size; the copy's buffering
//    reports are the usual trigger of fault 2. The player turns the copy off
//    for looping media only, so the element loops while its source is set up
//    and stops looping once the metadata is there.
// 2. When the player pauses to buffer and the report that the buffer is full
//    arrives while that pause is still under way, the report is dropped; with
//    the movie already all there no further report comes, and the element
//    stays "playing" without moving, most often right after a seek. Pausing
//    and playing again makes the player look at its buffer afresh.

/** How often a playing element is checked for movement. */
export const STALL_CHECK_MS = 500;
/** Checks without movement, while the element lacks data to go on, before it is restarted. */
export const STALL_CHECKS = 3;

const HAVE_FUTURE_DATA = 3;

/** Call before the element's source is set up: the metadata's arrival ends it. */
export function loadWithoutDiskCopy(video: HTMLVideoElement): void {
  video.loop = true;
}

/** The element's source is set up: from here on it plays to its end and stops. */
export function sourceSetUp(video: HTMLVideoElement): void {
  video.loop = false;
}

/**
 * Restarts a playing element that has not moved for STALL_CHECKS checks while
 * it reports too little data to go on. Returns the function that stops watching.
 */
export function recoverFromStalls(video: HTMLVideoElement): () => void {
  let last = video.currentTime;
  let still = 0;
  const timer = setInterval(() => {
    const now = video.currentTime;
    if (video.paused || video.ended || video.seeking || now !== last || video.readyState >= HAVE_FUTURE_DATA) {
      last = now;
      still = 0;
      return;
    }
    still += 1;
    if (still < STALL_CHECKS) return;
    still = 0;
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
