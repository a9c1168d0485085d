// Page side of signals.sh: a folder run whose answer the test expects never
// to arrive, or the folder chooser left open.
(function () {
  if (window.top !== window) return;
  const log = (text) => console.log("GLIMBRA-TEST " + text);
  const settle = (promise) =>
    promise.then(
      (value) => log("answer " + JSON.stringify(value)),
      (error) => log("answer " + JSON.stringify(error))
    );
  if (__MODE__ === "dialog") {
    settle(
      window.__HOST_INVOKE__("host", {
        __hostModule: "Dialog",
        message: { cmd: "openDialog", options: { directory: true, multiple: false } },
      })
    );
    log("dialog asked");
    return;
  }
  settle(
    window.__HOST_INVOKE__("batch_process_images", {
      width: null,
      height: null,
      format: "png",
      inputDir: __INPUT__,
      outputDir: __OUTPUT__,
      quality: 100,
      resizeMode: "none",
    })
  );
  log("run sent");
})();
