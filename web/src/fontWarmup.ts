// The web view loads a font face, and sets it up at each size, the first time a
// text asks for it: 30–50 ms each here, most of a first open's wait for File
// details, which bring several faces and sizes into use at once. The page asks
// for them beforehand, once it is showing and idle: one face and size at a time,
// each in a task of its own after a frame, so neither start-up nor a click waits
// for more than one of them.

const SAMPLE = "Aa0:.·–…";

/**
 * The faces and sizes an opened movie brings into use that the empty page has not (File
 * details, delivery checks and the scan panel as the page shows them after an open), the
 * most used first. The style sheets name their families only through the two variables;
 * fontWarmup.test.ts fails when this list and the sheets part ways.
 */
export const OPEN_MOVIE_FONTS: readonly string[] = [
  "400 12px var(--qc-ui-font)",
  "400 13px var(--qc-ui-font)",
  "400 12px var(--qc-mono-font)",
  "600 14px var(--qc-ui-font)",
  "600 12px var(--qc-ui-font)",
  "700 13px var(--qc-ui-font)",
  "600 16px var(--qc-ui-font)",
];

function sampleBox(document: Document): HTMLElement {
  const existing = document.querySelector<HTMLElement>(".font-warmup");
  if (existing !== null) return existing;
  const box = document.createElement("div");
  box.className = "font-warmup";
  box.setAttribute("aria-hidden", "true");
  // Through the style object: the page's content policy ignores style text a script adds.
  Object.assign(box.style, {
    position: "absolute",
    left: "-10000px",
    top: "0",
    // A one-pixel box that clips its line: however long the sample grows, it never
    // reaches into the page's scrollable area.
    width: "1px",
    height: "1px",
    overflow: "hidden",
    visibility: "hidden",
    pointerEvents: "none",
    whiteSpace: "nowrap",
  });
  document.body.append(box);
  return box;
}

/** Lays out a hidden sample in `font` (a CSS font shorthand); it stays, so the face stays loaded. */
export function warmFont(document: Document, font: string): void {
  const box = sampleBox(document);
  const span = document.createElement("span");
  span.style.font = font;
  span.textContent = SAMPLE;
  box.append(span);
  // Asks for the layout now, in this task, rather than in the next frame's.
  void span.offsetWidth;
}

let warming = false;

/**
 * Warms `fonts` one at a time, each in a task after a frame, starting after the page's
 * next frame. Runs once a page.
 */
export function warmFontsBetweenFrames(document: Document, fonts: readonly string[] = OPEN_MOVIE_FONTS): void {
  if (warming) return;
  warming = true;
  let next = 0;
  const step = () => {
    if (next >= fonts.length) return;
    warmFont(document, fonts[next]!);
    next += 1;
    afterNextFrame(step);
  };
  afterNextFrame(step);
}

// A task queued from a frame's callback runs once that frame is painted.
function afterNextFrame(run: () => void): void {
  requestAnimationFrame(() => setTimeout(run));
}

/** For tests: lets the next call to warmFontsBetweenFrames start again. */
export function resetFontWarming(): void {
  warming = false;
}
