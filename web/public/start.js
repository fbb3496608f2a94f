// Starts the page's script once the page has loaded and drawn its first frame. The page arrives
// already drawn (the build renders the empty page into it), so the window shows it at once and
// the script, which takes tens of milliseconds to load and run, takes it over afterwards. A
// script added before the load event would hold that event, and with it the web view's first
// showing of a page with little text, back. A press of "Open movie…" before the script runs is
// kept, and the page acts on it once it does.
(function () {
  var script = document.currentScript;
  var page = script && script.getAttribute("data-page-script");
  if (!page) return;
  window.__qcEarlyOpen = false;
  document.addEventListener(
    "click",
    function (event) {
      if (window.__qcEarlyOpen === undefined) return;
      var target = event.target;
      if (target instanceof Element && target.closest(".app-header button")) window.__qcEarlyOpen = true;
    },
    true,
  );
  function start() {
    requestAnimationFrame(function () {
      setTimeout(function () {
        var module = document.createElement("script");
        module.type = "module";
        module.crossOrigin = "";
        module.src = page;
        document.head.appendChild(module);
      }, 0);
    });
  }
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
