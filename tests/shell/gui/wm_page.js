// Page side of wm.sh: "m" asks the shell to minimise the window, "c" to close it.
(function () {
  if (window.top !== window) return;
  const manage = (type) =>
    window.__HOST_INVOKE__("host", {
      __hostModule: "Window",
      message: { cmd: "manage", data: { label: "main", cmd: { type: type } } },
    });
  document.addEventListener("keydown", (event) => {
    if (event.key === "m") manage("minimize");
    if (event.key === "c") manage("close");
  });
  // A drag area that covers the top of any page, above whatever the page draws.
  const area = document.createElement("div");
  area.setAttribute("data-host-drag-region", "");
  area.style.cssText = "position:fixed;left:0;top:0;width:100%;height:36px;z-index:2147483647";
  (document.body || document.documentElement).appendChild(area);
  console.log("GLIMBRA-TEST ready");
})();
