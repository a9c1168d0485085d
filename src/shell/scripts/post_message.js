// Writes a message as JSON (a Map as a plain object) and posts it.
Object.defineProperty(window, "__HOST_POST_MESSAGE__", {
  value: function (message) {
    var text = JSON.stringify(message, function (key, value) {
      return value instanceof Map ? Object.fromEntries(value) : value;
    });
    window.ipc.postMessage(text);
  },
  writable: false,
  configurable: false,
});
