import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '@/test-support/fake-host';
import { pickSingleFolder } from './dialog';
import { readDir } from './fs';
import { invoke, transformCallback } from './ipc';
import { getCurrentWindow, startDragging } from './window';

const globals = window as unknown as Record<string, unknown>;
const callbackProps = () => Object.getOwnPropertyNames(window).filter((k) => /^_\d+$/.test(k));

let host: FakeHost | undefined;
afterEach(() => {
  host?.uninstall();
  host = undefined;
  for (const key of callbackProps()) Reflect.deleteProperty(window, key);
});

describe('transformCallback', () => {
  it('defines a one-argument, read-only, configurable "_<id>" that passes its argument on', () => {
    const seen = vi.fn();
    const id = transformCallback(seen);
    expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    const desc = Object.getOwnPropertyDescriptor(window, `_${id}`)!;
    expect(desc.writable).toBe(false);
    expect(desc.configurable).toBe(true);
    (desc.value as (x: unknown) => void)(42);
    (desc.value as (x: unknown) => void)(43);
    expect(seen.mock.calls).toEqual([[42], [43]]);
    expect(`_${id}` in window).toBe(true);
  });

  it('with once, deletes its property before calling back', () => {
    let presentDuringCall = true;
    const id = transformCallback(() => {
      presentDuringCall = `_${id}` in window;
    }, true);
    (globals[`_${id}`] as (x: unknown) => void)('x');
    expect(presentDuringCall).toBe(false);
  });

  it('draws the id from crypto.getRandomValues', () => {
    const spy = vi.spyOn(window.crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint32Array)[0] = 4294967295;
      return array;
    });
    expect(transformCallback()).toBe(4294967295);
    spy.mockRestore();
  });
});

describe('invoke', () => {
  it('posts cmd, callback, error, then the arguments in order, and resolves with the answer', async () => {
    host = installFakeHost(() => ({ ok: 'feito' }));
    const result = invoke('process_image', { width: 1, height: null, format: 'png' });
    const [message] = host.messages;
    expect(Object.keys(message)).toEqual(['cmd', 'callback', 'error', 'width', 'height', 'format']);
    expect(message).toMatchObject({ cmd: 'process_image', width: 1, height: null, format: 'png' });
    expect(callbackProps().sort()).toEqual([`_${message.callback}`, `_${message.error}`].sort());
    await expect(result).resolves.toBe('feito');
    expect(callbackProps()).toEqual([]);
  });

  it('rejects with the error answer unchanged and removes both callbacks', async () => {
    const text = 'Falha ao abrir a imagem: "C:\\fotos\\a.png"';
    host = installFakeHost(() => ({ err: text }));
    await expect(invoke('process_image')).rejects.toBe(text);
    expect(host.messages[0]).toEqual({ cmd: 'process_image', callback: expect.any(Number), error: expect.any(Number) });
    expect(callbackProps()).toEqual([]);
  });

  it('stays pending while the shell does not answer', async () => {
    host = installFakeHost(() => 'pending');
    let settled = false;
    invoke('x').finally(() => (settled = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    expect(callbackProps()).toHaveLength(2);
  });

  it('fails rather than hangs outside the shell', async () => {
    await expect(invoke('x')).rejects.toBeInstanceOf(Error);
    expect(callbackProps()).toEqual([]);
  });
});

describe('built-in module clients', () => {
  it.each([
    [
      'folder dialog',
      () => pickSingleFolder(),
      { cmd: 'host', __hostModule: 'Dialog', message: { cmd: 'openDialog', options: { directory: true, multiple: false } } },
    ],
    [
      'directory listing',
      () => readDir('C:\\fotos'),
      { cmd: 'host', __hostModule: 'Fs', message: { cmd: 'readDir', path: 'C:\\fotos', options: { recursive: false } } },
    ],
    [
      'close',
      () => getCurrentWindow().close(),
      { cmd: 'host', __hostModule: 'Window', message: { cmd: 'manage', data: { label: 'main', cmd: { type: 'close' } } } },
    ],
    [
      'minimise',
      () => getCurrentWindow().minimize(),
      { cmd: 'host', __hostModule: 'Window', message: { cmd: 'manage', data: { label: 'main', cmd: { type: 'minimize' } } } },
    ],
    [
      'start dragging',
      () => startDragging(),
      { cmd: 'host', __hostModule: 'Window', message: { cmd: 'manage', data: { cmd: { type: 'startDragging' } } } },
    ],
  ])('%s', async (_name, call, expected) => {
    host = installFakeHost(() => ({ ok: null }));
    await call();
    const [message] = host.messages;
    expect(Object.keys(message)).toEqual(['cmd', 'callback', 'error', '__hostModule', 'message']);
    expect(message).toEqual({ ...expected, callback: expect.any(Number), error: expect.any(Number) });
  });
});
