// A primary-button press on an element that itself carries
// data-host-drag-region moves the window (single press) or asks to toggle
// maximise (double press); nothing else reacts to the press.
document.addEventListener(
  "mousedown",
  function (event) {
    var target = event.target;
    if (!target || typeof target.hasAttribute !== "function" || !target.hasAttribute("data-host-drag-region")) return;
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var type = event.detail === 2 ? "__toggleMaximize" : "startDragging";
    window.__HOST_INVOKE__("host", {
      __hostModule: "Window",
      message: { cmd: "manage", data: { cmd: { type: type } } },
    });
  },
  true
);
