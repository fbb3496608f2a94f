// The web view loads a font face, and sets it up at each size, the first time a
// text asks for it: 30–50 ms each here, most of a first open's wait for File
// details, which bring several faces and sizes into use at once. The page asks
// for them while it is idle after its first paint instead.

const SAMPLE = "Aa0:.·–…";
const WEIGHTS = [400, 500, 600, 700];
const SIZES = [11, 12, 13, 14, 15, 16, 18];
// The page's own fonts, and the stack the timelines and tables name themselves.
const FAMILIES = ["var(--qc-ui-font)", "var(--qc-mono-font)", "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace"];

/** Lays out a hidden sample of every face and size the page uses; it stays, so they stay loaded. */
export function warmFonts(document: Document): void {
  if (document.querySelector(".font-warmup") !== null) return;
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
  for (const family of FAMILIES) {
    for (const weight of WEIGHTS) {
      for (const size of SIZES) {
        const span = document.createElement("span");
        span.style.font = `${weight} ${size}px ${family}`;
        span.textContent = SAMPLE;
        box.append(span);
      }
    }
  }
  document.body.append(box);
  // Asks for the layout now, while nothing else waits.
  void box.offsetWidth;
}

/** Warms the fonts once the first frame is painted. */
export function warmFontsAfterFirstPaint(document: Document): void {
  requestAnimationFrame(() => setTimeout(() => warmFonts(document)));
}
