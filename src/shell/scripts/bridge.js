// The bridge entry. The run's key lives only in this closure, outside the
// function, so neither a global nor the function's source text shows it.
(function () {
  const __HOST_INVOKE_KEY__ = __HOST_INVOKE_KEY_VALUE__;
  const ipc = function (message) {
    message.__HOST_INVOKE_KEY__ = __HOST_INVOKE_KEY__;
    window.__HOST_POST_MESSAGE__(message);
  };
  Object.defineProperty(window, "__HOST_IPC__", {
    value: Object.freeze(ipc),
    writable: false,
    configurable: false,
  });
})();
