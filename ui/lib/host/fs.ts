import { invokeHostModule } from './ipc';

export interface DiskEntry {
  path: string;
  name?: string;
  children?: DiskEntry[];
}

export interface DirOperationOptions {
  recursive?: boolean;
}

export function readDir(path: string, options: DirOperationOptions = { recursive: false }): Promise<DiskEntry[]> {
  return invokeHostModule('Fs', { cmd: 'readDir', path, options });
}
