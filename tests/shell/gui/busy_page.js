// Page side of busy.sh, in the converter page: on F9, picks both folders
// through the real dialog (busy.sh types the paths), chooses "Nenhum" and "PNG", starts
// the run and reports every change of the busy bar and of the alert, with the
// bar's place in the window and the page's time in milliseconds.
(function () {
  if (window.top !== window) return;
  const log = (text) => console.log("GLIMBRA-TEST " + text);
  const source = __SOURCE__;
  const destination = __DESTINATION__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const byText = (text) =>
    [...document.querySelectorAll("body *")].find(
      (element) => element.children.length === 0 && element.textContent.trim() === text
    );
  const until = async (test) => {
    while (!test()) await sleep(50);
  };
  const rect = (element) => {
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(Math.round).join(" ");
  };

  let busySince = null;
  let frames = 0;
  let lastAlert = "";
  const countFrames = () => {
    if (busySince === null) return;
    frames += 1;
    requestAnimationFrame(countFrames);
  };
  const watch = () => {
    const bar = byText("Aguarde...");
    if (bar && busySince === null) {
      busySince = performance.now();
      frames = 0;
      requestAnimationFrame(countFrames);
      // The Spinner's row is the bar; its first child is the turning ring.
      log("busy on " + rect(bar.parentElement));
    } else if (!bar && busySince !== null) {
      const shown = Math.round(performance.now() - busySince);
      busySince = null;
      log("busy off after " + shown + " ms, " + frames + " frames");
    }
    const alert = ["Imagens processadas com sucesso."].find((text) => byText(text)) || "";
    if (alert !== lastAlert) {
      lastAlert = alert;
      if (alert) log("alert " + alert);
    }
  };

  (async () => {
    // The title bar mounts once the page's script has taken over the markup.
    await until(() => document.querySelector("[data-host-drag-region]"));
    new MutationObserver(watch).observe(document.body, { childList: true, subtree: true, characterData: true });
    log("ready button " + rect(byText("Converter imagens")));
    // busy.sh looks at the idle page first, then presses F9 (a key that types
    // nothing, so that nothing reaches the dialog that opens).
    await new Promise((resolve) =>
      document.addEventListener("keyup", (event) => event.key === "F9" && resolve())
    );

    byText("Selecionar Pasta de Origem").click();
    log("dialog source");
    await until(() => byText(source));
    byText("Selecionar Pasta de Destino").click();
    log("dialog destination");
    await until(() => byText(destination));

    byText("Nenhum").click();
    byText("PNG").click();
    await sleep(500);
    log("folders chosen");
    byText("Converter imagens").click();
  })();
})();
