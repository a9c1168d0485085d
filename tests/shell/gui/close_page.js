// Page side of close.sh. The first document sends one long conversion and
// reloads at once, so that its answer finds no callback; the reloaded one
// sends two at once, which queue behind the first on the native side.
(function () {
  if (window.top !== window) return;
  const log = (text) => console.log("GLIMBRA-TEST " + text);
  const invoke = window.__HOST_INVOKE__;
  const convert = (folder) =>
    invoke("process_image", {
      width: null,
      height: null,
      format: "png",
      inputPath: __INPUT__,
      outputPath: folder,
      quality: 100,
      resizeMode: "none",
    }).then(
      (value) => log("answer " + JSON.stringify(value)),
      (error) => log("answer " + JSON.stringify(error))
    );
  if (sessionStorage.getItem("glimbra-close-test") !== "reloaded") {
    sessionStorage.setItem("glimbra-close-test", "reloaded");
    convert(__FIRST__);
    log("first sent");
    location.reload();
    return;
  }
  convert(__SECOND__);
  convert(__THIRD__);
  log("second and third sent");
})();
