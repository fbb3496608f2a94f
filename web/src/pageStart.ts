// How the page's script takes over the page the build drew. public/start.js starts the script
// after the drawn page has shown, keeps a press of "Open movie…" made before then (the button is
// marked data-early-open) in window.__qcEarlyOpen, and shows a line of its own if the
// script fails to load or to start. The script takes the press here and then marks the page
// live; nothing else reads the flag, and only the running script sets the mark.

declare global {
  interface Window {
    /** false once start.js runs, true after an early press, undefined once the page took it. */
    __qcEarlyOpen?: boolean | undefined;
  }
}

/** The root element's mark of a page whose script has taken it over. */
export const LIVE_ATTRIBUTE = "data-qc-live";

/** Whether such a press was made; from then on, presses are the page's own to handle. */
export function takeEarlyOpen(): boolean {
  if (typeof window === "undefined") return false;
  const pressed = window.__qcEarlyOpen === true;
  window.__qcEarlyOpen = undefined;
  return pressed;
}

/** Marks the page live: its script runs and handles presses and drops itself. */
export function markPageLive(): void {
  document.documentElement.setAttribute(LIVE_ATTRIBUTE, "");
}
