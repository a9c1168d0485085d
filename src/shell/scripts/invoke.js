// The shell scripts' own invoke: calls made before __HOST_IPC__ exists wait in
// a queue that is tried again every 50 ms and then sent in order.
(function () {
  function transformCallback(callback, once) {
    var id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    var property = "_" + id;
    Object.defineProperty(window, property, {
      value: function (result) {
        if (once) Reflect.deleteProperty(window, property);
        return callback && callback(result);
      },
      writable: false,
      configurable: true,
    });
    return id;
  }

  var queue = [];
  var timer = null;

  function flush() {
    if (typeof window.__HOST_IPC__ !== "function") {
      timer = window.setTimeout(flush, 50);
      return;
    }
    timer = null;
    while (queue.length > 0) window.__HOST_IPC__(queue.shift());
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var callback = transformCallback(function (result) {
        resolve(result);
        Reflect.deleteProperty(window, "_" + error);
      }, true);
      var error = transformCallback(function (e) {
        reject(e);
        Reflect.deleteProperty(window, "_" + callback);
      }, true);
      var message = Object.assign({ cmd: cmd, callback: callback, error: error }, args || {});
      queue.push(message);
      if (timer === null) flush();
    });
  }

  Object.defineProperty(window, "__HOST_INVOKE__", { value: invoke, writable: false, configurable: false });
})();
