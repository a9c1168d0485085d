// The converter page's logic, free of React so that it can be driven against
// a fake bridge.
import type { DiskEntry } from '@/lib/host/fs';
import { strings } from '@/lib/strings';

export type OutputFormat = 'webp' | 'jpg' | 'png';
export type ResizeMode = 'proportional' | 'cover' | 'none';
export type AlertType = 'success' | 'error' | 'warning';

export interface Alert {
  type: AlertType;
  message: string;
}

export interface ConversionSettings {
  sourceFolder: string;
  destinationFolder: string;
  format: OutputFormat;
  resizeMode: ResizeMode;
  width: number;
  height: number;
  quality: number;
}

export interface ConversionBridge {
  readDir(path: string): Promise<DiskEntry[]>;
  processImage(args: Record<string, unknown>): Promise<unknown>;
}

export interface ConversionView {
  setAlert(alert: Alert): void;
  setLoading(isLoading: boolean): void;
}

// Digits only (ASCII), empty reads as 0, then the bounds. "-5" is 5 and
// "1.5" is 15: the field keeps digits, it does not parse numbers.
export function cleanNumber(text: string, min?: number, max?: number): number {
  const digits = text.replace(/[^0-9]/g, '');
  let value = digits === '' ? 0 : Number(digits);
  if (min !== undefined && value < min) value = min;
  if (max !== undefined && value > max) value = max;
  return value;
}

// Only the end of the whole name counts, so a folder named like an image
// passes too; the command then refuses it.
const imageName = /\.(jpg|jpeg|png|webp|gif)$/i;

export function isImageName(name: string | undefined): boolean {
  return typeof name === 'string' && imageName.test(name);
}

export function processImageArgs(settings: ConversionSettings, name: string): Record<string, unknown> {
  const sized = settings.resizeMode !== 'none';
  return {
    width: sized ? settings.width : null,
    height: sized ? settings.height : null,
    format: settings.format,
    inputPath: `${settings.sourceFolder}/${name}`,
    outputPath: settings.destinationFolder,
    quality: settings.quality,
    resizeMode: settings.resizeMode,
  };
}

// One file at a time, with the settings as they were at the click; the first
// refusal ends the run and is shown as it came.
export async function convertImages(
  settings: ConversionSettings,
  bridge: ConversionBridge,
  view: ConversionView,
): Promise<void> {
  if (!settings.sourceFolder || !settings.destinationFolder) {
    view.setAlert({ type: 'warning', message: strings.home.missingFolders });
    return;
  }
  view.setLoading(true);
  try {
    const entries = await bridge.readDir(settings.sourceFolder);
    for (const entry of entries) {
      if (!isImageName(entry.name)) continue;
      await bridge.processImage(processImageArgs(settings, entry.name as string));
    }
    view.setAlert({ type: 'success', message: strings.home.success });
  } catch (error) {
    view.setAlert({ type: 'error', message: String(error) });
  } finally {
    view.setLoading(false);
  }
}
