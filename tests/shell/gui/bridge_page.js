// Runs inside the page of glimbra-gui-test: each step writes one
// "GLIMBRA-TEST" line to the console, which the test build copies to stdout.
(function () {
  if (window.top !== window) return;
  const log = (text) => console.log("GLIMBRA-TEST " + text);
  if (sessionStorage.getItem("glimbra-test") === "started") {
    log("reloaded " + location.pathname);
    return;
  }
  sessionStorage.setItem("glimbra-test", "started");
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const invoke = window.__HOST_INVOKE__;
  const settle = (promise) =>
    promise.then(
      (value) => "ok " + JSON.stringify(value),
      (error) => "err " + JSON.stringify(error)
    );

  (async () => {
    log("document " + location.href);
    log("good " + (await settle(invoke("process_image", __FIXTURE_ARGS__))));
    log("bad " + (await settle(invoke("process_image", { width: "wide" }))));
    log("plugin " + (await settle(invoke("plugin:a|b", {}))));
    log("scope " + (await settle(invoke("host", {
      __hostModule: "Fs",
      message: { cmd: "readDir", path: "/", options: { recursive: false } },
    }))));

    // Without the key: the shell drops the message and never answers.
    let answered = false;
    const id = 4000000001;
    Object.defineProperty(window, "_" + id, { value: () => { answered = true; }, configurable: true });
    window.__HOST_POST_MESSAGE__({ cmd: "process_image", callback: id, error: id });
    window.__HOST_POST_MESSAGE__({ cmd: "process_image", callback: id, error: id, __HOST_INVOKE_KEY__: "x".repeat(20) });
    await sleep(1000);
    log("nokey " + (answered ? "answered" : "silent"));

    const response = await fetch("/home.txt?x=1");
    log("fetch " + response.status + " " + response.headers.get("content-type") + " " +
        response.headers.get("access-control-allow-origin"));

    // A route change keeps the document when the interface offers one.
    const link = document.querySelector('a[href="/profile"], a[href="/profile/"]');
    if (link) {
      window.__glimbraMarker = 42;
      link.click();
      await sleep(2500);
      log("route " + location.pathname + " marker=" + window.__glimbraMarker);
    } else {
      log("route none");
    }

    log("closing");
    invoke("host", {
      __hostModule: "Window",
      message: { cmd: "manage", data: { label: "main", cmd: { type: "close" } } },
    });
  })();
})();
