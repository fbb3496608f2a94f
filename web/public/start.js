// Starts the page's script once the page has loaded and drawn its first frame. The page arrives
// already drawn (the build renders the empty page into it), so the window shows it at once and
// the script, which takes tens of milliseconds to load and run, takes it over afterwards. A
// script added before the load event would hold that event, and with it the web view's first
// showing of a page with little text, back. A press of "Open movie…" before the script runs is
// kept, and the page acts on it once it does (src/pageStart.ts takes it and marks the root
// element data-qc-live). If the script fails to load, or throws before the page is live, the
// drawn page would look ready and do nothing: a line at its top says so instead, and
// "Open movie…" is disabled.
(function () {
  var script = document.currentScript || document.querySelector("script[data-page-script]");
  var page = script && script.getAttribute("data-page-script");
  if (!page) return;
  var root = document.documentElement;
  var failed = false;
  window.__qcEarlyOpen = false;
  document.addEventListener(
    "click",
    function (event) {
      if (window.__qcEarlyOpen === undefined) return;
      var target = event.target;
      if (target instanceof Element && target.closest("[data-early-open]")) window.__qcEarlyOpen = true;
    },
    true,
  );
  function fail() {
    if (failed || root.hasAttribute("data-qc-live")) return;
    failed = true;
    window.__qcEarlyOpen = undefined;
    var open = document.querySelector("[data-early-open]");
    if (open) open.disabled = true;
    var line = document.createElement("p");
    line.className = "page-failure";
    line.setAttribute("role", "alert");
    line.textContent = "The page couldn’t start, so movies can’t be opened. Restart Morbakuvet QC to try again.";
    document.body.insertBefore(line, document.body.firstChild);
  }
  function start() {
    requestAnimationFrame(function () {
      setTimeout(function () {
        // An error the script does not catch while it starts: it is not running.
        window.addEventListener("error", fail);
        var module = document.createElement("script");
        module.type = "module";
        module.crossOrigin = "";
        module.src = page;
        module.addEventListener("error", fail);
        document.head.appendChild(module);
      }, 0);
    });
  }
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
