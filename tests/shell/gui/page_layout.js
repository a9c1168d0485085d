// Runs inside the converter page of glimbra-gui-test; page_layout.sh reads its
// "GLIMBRA-TEST" lines. It reports where the toggles, dividers and button lie,
// which element each real click reached and what the page then selected. After
// the sixth click it puts a long source path into the page's state, after the
// seventh (on the intro text, which does nothing) a long destination path too,
// and reports the rows again each time.
(function () {
  if (window.top !== window) return;
  const log = (text) => console.log("GLIMBRA-TEST " + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const modes = ["Proporcional", "Cortando", "Nenhum"];
  const formats = ["WEBP", "JPG", "PNG"];
  const text = (element) => element.textContent.trim();
  const button = (label) => [...document.querySelectorAll("button")].find((b) => text(b) === label);
  const paragraph = (content) => [...document.querySelectorAll("p")].find((p) => text(p) === content);
  const logo = () => document.querySelector('img[alt="Glimbra Logo"]');
  const round = (value) => Math.round(value * 100) / 100;
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(round).join(" ");
  };
  const describe = (element) => {
    if (!element) return "nothing";
    const owner = element.closest("button") || element;
    const content = text(owner);
    return owner.tagName.toLowerCase() + ":" + (content === "" ? "(empty)" : content.replace(/\s+/g, "_"));
  };
  const pressed = (labels) =>
    labels.filter((label) => button(label) && button(label).getAttribute("aria-pressed") === "true").join(",") ||
    "none";

  const report = () => {
    for (const label of [...modes, ...formats]) {
      const b = button(label);
      if (!b) continue;
      log("rect " + label + " " + box(b));
      const r = b.getBoundingClientRect();
      log("hit " + label + " " + describe(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)));
    }
    const root = logo().parentElement;
    root.querySelectorAll(":scope > div:empty").forEach((d, i) => log("rect divider" + i + " " + box(d)));
    log("rect button " + box(button("Converter imagens")));
    log("rect intro " + box(root.querySelector(":scope > p")));
    log("heights " + [...root.children].map((c) => round(c.getBoundingClientRect().height)).join(" "));
    log("state mode=" + pressed(modes) + " format=" + pressed(formats));
  };

  // The page keeps its folders in React state; the test reaches their setters
  // through the fiber of the first card's text, where a dialog answer would
  // land. That fiber may belong to the previous render, so the page is known
  // by the kinds of its values, and a setter works from either render.
  const folderSetters = () => {
    const p = paragraph("Selecionar Pasta de Origem");
    const key = p && Object.keys(p).find((k) => k.startsWith("__reactFiber$"));
    const oneOf = (values, choices) => values.some((v) => choices.includes(v));
    for (let fiber = key ? p[key] : null; fiber; fiber = fiber.return) {
      const hooks = [];
      for (let h = fiber.memoizedState; h && typeof h === "object" && "next" in h; h = h.next) hooks.push(h);
      const values = hooks.map((h) => h.memoizedState);
      if (oneOf(values, ["proportional", "cover", "none"]) && oneOf(values, ["webp", "jpg", "png"])) {
        const folders = hooks.filter((h) => h.memoizedState === "" && h.queue && h.queue.dispatch);
        if (folders.length >= 2) return [folders[0].queue.dispatch, folders[1].queue.dispatch];
      }
    }
    return null;
  };

  // The longest path of folder names that still fits the card's text in
  // three lines, measured on a hidden copy of that text.
  const threeLinePath = (p, stem) => {
    const copy = p.cloneNode(false);
    copy.style.cssText = "position:absolute;left:0;top:0;visibility:hidden;width:" + p.getBoundingClientRect().width + "px";
    document.body.appendChild(copy);
    const lineHeight = parseFloat(getComputedStyle(copy).lineHeight);
    const words = ["Fotos", "da", "viagem", "de", "férias", "no", "litoral", "com", "a", "família"];
    let path = stem;
    for (let i = 0; i < 200; ++i) {
      const next = path + (i % 3 === 0 ? "/" : " ") + words[i % words.length];
      copy.textContent = next;
      if (Math.round(copy.getBoundingClientRect().height / lineHeight) > 3) break;
      path = next;
    }
    copy.remove();
    return path;
  };

  const lines = (p) => Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight));

  let setters = null, source = "", destination = "";
  const longSource = async () => {
    setters = folderSetters();
    if (!setters) return log("longpath no-state");
    source = threeLinePath(paragraph("Selecionar Pasta de Origem"), "/home/ana/Imagens");
    destination = threeLinePath(paragraph("Selecionar Pasta de Destino"), "/home/ana/Convertidas");
    setters[0](source);
    await sleep(200);
    await frames();
    log("lines source " + lines(paragraph(source)));
    report();
    log("longpath 1");
  };
  const longDestination = async () => {
    if (!setters) return log("longpath no-state");
    setters[1](destination);
    await sleep(200);
    await frames();
    log("lines source " + lines(paragraph(source)) + " destination " + lines(paragraph(destination)));
    report();
    log("longpath 2");
  };

  let clicks = 0;
  document.addEventListener(
    "click",
    (event) => {
      const count = ++clicks;
      log("click " + count + " at " + event.clientX + " " + event.clientY + " trusted=" + event.isTrusted +
          " on " + describe(event.target));
      frames().then(() => {
        report();
        log("settled " + count);
        if (count === 6) longSource();
        if (count === 7) longDestination();
      });
    },
    true
  );

  // Ready once the title bar is drawn, the logo and fonts have loaded (both
  // move the rows) and the page's fade-in is over.
  (async () => {
    for (let i = 0; i < 300; ++i) {
      const image = logo();
      if (document.querySelector("[data-host-drag-region]") && image && image.complete) break;
      await sleep(50);
    }
    await document.fonts.ready;
    await sleep(1300);
    await frames();
    report();
    log("ready");
  })();
})();
