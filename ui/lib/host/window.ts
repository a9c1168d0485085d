// The window part of the shell's page interface. The title bar loads this
// module on demand, as a chunk of its own.
import { invokeHostModule } from './ipc';

type WindowCommand = 'close' | 'minimize' | 'startDragging';

function manage(label: string | undefined, type: WindowCommand): Promise<unknown> {
  const data: Record<string, unknown> = label === undefined ? {} : { label };
  data.cmd = { type };
  return invokeHostModule('Window', { cmd: 'manage', data });
}

export class HostWindow {
  constructor(readonly label: string) {}

  close(): Promise<unknown> {
    return manage(this.label, 'close');
  }

  minimize(): Promise<unknown> {
    return manage(this.label, 'minimize');
  }
}

// Dragging always concerns the window that sent the request, so it names none.
export function startDragging(): Promise<unknown> {
  return manage(undefined, 'startDragging');
}

export function getCurrentWindow(): HostWindow {
  return new HostWindow('main');
}
