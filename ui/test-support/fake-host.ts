// A stand-in for the shell's bridge: records every message the page posts and
// answers it the way the shell does, by calling the page's "_<id>" callback.
import { vi } from 'vitest';

export type Answer = { ok: unknown } | { err: unknown } | 'pending';
export type Message = Record<string, unknown> & { cmd: string; callback: number; error: number };

export interface FakeHost {
  messages: Message[];
  /** The request inside a built-in module call, or the whole message otherwise. */
  requests(module?: string): Record<string, unknown>[];
  uninstall(): void;
}

export function installFakeHost(answer: (message: Message) => Answer): FakeHost {
  const messages: Message[] = [];
  const ipc = vi.fn((message: Message) => {
    // Snapshot: the real bridge writes the message out at once.
    messages.push(JSON.parse(JSON.stringify(message)));
    const result = answer(message);
    if (result === 'pending') return;
    const id = 'ok' in result ? message.callback : message.error;
    const value = 'ok' in result ? result.ok : result.err;
    setTimeout(() => {
      const fn = (window as unknown as Record<string, ((v: unknown) => void) | undefined>)[`_${id}`];
      fn?.(value);
    }, 0);
  });
  window.__HOST_IPC__ = ipc as unknown as Window['__HOST_IPC__'];
  return {
    messages,
    requests(module) {
      return messages
        .filter((m) => (module === undefined ? m.__hostModule === undefined : m.__hostModule === module))
        .map((m) => (module === undefined ? m : (m.message as Record<string, unknown>)));
    },
    uninstall() {
      delete window.__HOST_IPC__;
    },
  };
}
