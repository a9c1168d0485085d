import { invokeHostModule } from './ipc';

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
}

// Resolves with the chosen path, or null when the person cancels. The shell
// also adds the folder to its file-system scope, which later allows readDir.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeHostModule('Dialog', { cmd: 'openDialog', options });
}

export function pickSingleFolder(): Promise<string | null> {
  return openDialog({ directory: true, multiple: false }) as Promise<string | null>;
}
