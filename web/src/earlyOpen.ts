// A press of "Open movie…" made after the built page showed but before its script ran
// (public/start.js keeps it).

declare global {
  interface Window {
    __qcEarlyOpen?: boolean | undefined;
  }
}

/** Whether such a press was made; from then on, presses are the page's own to handle. */
export function takeEarlyOpen(): boolean {
  if (typeof window === "undefined") return false;
  const pressed = window.__qcEarlyOpen === true;
  window.__qcEarlyOpen = undefined;
  return pressed;
}
