// The web-view layer's page-to-host channel: one text per message, delivered to
// the shell's "ipc" script message handler.
(function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({
      postMessage: function (text) {
        handler.postMessage(text);
      },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
