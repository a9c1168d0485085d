// Page side of the command bridge. The shell installs `__HOST_IPC__` in every
// top-level document; it stamps the run's invoke key on the message and posts
// it. Answers come back as calls of one-shot global functions named "_<id>".

export type CallbackId = number;

type HostIpc = (message: Record<string, unknown>) => void;

declare global {
  interface Window {
    __HOST_IPC__?: HostIpc;
  }
}

function uid(): CallbackId {
  return window.crypto.getRandomValues(new Uint32Array(1))[0];
}

export function transformCallback<T = unknown>(
  callback?: (response: T) => void,
  once = false,
): CallbackId {
  const id = uid();
  const prop = `_${id}`;
  Object.defineProperty(window, prop, {
    value: (result: T) => {
      if (once) Reflect.deleteProperty(window, prop);
      return callback?.(result);
    },
    writable: false,
    configurable: true,
  });
  return id;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const callback = transformCallback<T>((response) => {
      resolve(response);
      Reflect.deleteProperty(window, `_${error}`);
    }, true);
    const error = transformCallback((response) => {
      reject(response);
      Reflect.deleteProperty(window, `_${callback}`);
    }, true);
    // Key order matters to nobody but is fixed: cmd, callback, error, then
    // the arguments as the caller listed them.
    const message: Record<string, unknown> = { cmd, callback, error, ...args };
    const ipc = window.__HOST_IPC__;
    if (typeof ipc !== 'function') {
      // Outside the shell (a plain browser) there is nobody to answer; fail
      // the call instead of leaving it pending for ever.
      Reflect.deleteProperty(window, `_${callback}`);
      Reflect.deleteProperty(window, `_${error}`);
      reject(new Error('__HOST_IPC__ is not available'));
      return;
    }
    ipc(message);
  });
}

// Calls of the shell's own modules travel under the reserved command "host".
export function invokeHostModule<T = unknown>(module: string, message: Record<string, unknown>): Promise<T> {
  return invoke<T>('host', { __hostModule: module, message });
}
