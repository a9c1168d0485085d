import { describe, expect, it, vi } from 'vitest';
import type { DiskEntry } from '@/lib/host/fs';
import { cleanNumber, convertImages, isImageName, type ConversionSettings } from './convert';

describe('cleanNumber', () => {
  it.each([
    ['5a6b8', undefined, 568],
    ['-5', undefined, 5],
    ['1.5', undefined, 15],
    ['1e3', undefined, 13],
    ['1 200', undefined, 1200],
    ['007', undefined, 7],
    ['', undefined, 0],
    ['05', undefined, 5],
    ['١٢3', undefined, 3],
    ['150', 100, 100],
    ['1000', 100, 100],
    ['99', 100, 99],
    ['250', 100, 100],
    ['', 100, 0],
    ['4294967296', undefined, 4294967296],
  ])('%j with max %s gives %d', (text, max, expected) => {
    expect(cleanNumber(text, 0, max)).toBe(expected);
  });

  it('raises to min', () => {
    expect(cleanNumber('3', 10)).toBe(10);
  });
});

describe('isImageName', () => {
  it.each([
    ['FOTO.JPG', true],
    ['foto.Jpeg', true],
    ['a.png', true],
    ['b.webp', true],
    ['c.GIF', true],
    ['.png', true],
    ['fotos.png', true],
    ['foto.jpg.bak', false],
    ['foto.tiff', false],
    ['foto.bmp', false],
    ['fotojpg', false],
    ['png', false],
    [undefined, false],
  ])('%j → %s', (name, passes) => {
    expect(isImageName(name)).toBe(passes);
  });
});

const settings: ConversionSettings = {
  sourceFolder: 'C:\\fotos\\',
  destinationFolder: 'D:\\saida',
  format: 'webp',
  resizeMode: 'proportional',
  width: 568,
  height: 792,
  quality: 100,
};

function fakeBridge(entries: DiskEntry[] | Error, refuse: Record<string, string> = {}) {
  const events: string[] = [];
  const sent: Record<string, unknown>[] = [];
  const bridge = {
    readDir: vi.fn(async (path: string) => {
      events.push(`readDir ${path}`);
      if (entries instanceof Error) throw entries.message;
      return entries;
    }),
    processImage: vi.fn(async (args: Record<string, unknown>) => {
      sent.push(args);
      events.push(`process ${args.inputPath}`);
      const name = String(args.inputPath).split('/').pop()!;
      if (name in refuse) throw refuse[name];
      return `Imagem salva: ${name}`;
    }),
  };
  const view = {
    setAlert: vi.fn((a: { type: string; message: string }) => events.push(`alert ${a.type} ${a.message}`)),
    setLoading: vi.fn((on: boolean) => events.push(`loading ${on}`)),
  };
  return { bridge, view, events, sent };
}

const entries = (...names: string[]): DiskEntry[] => names.map((name) => ({ path: `C:\\fotos\\${name}`, name }));

describe('convertImages', () => {
  it.each([
    ['neither folder', '', ''],
    ['only the source', 'C:\\a', ''],
    ['only the destination', '', 'C:\\b'],
  ])('warns with %s chosen and calls nothing', async (_n, sourceFolder, destinationFolder) => {
    const { bridge, view, events } = fakeBridge(entries('a.png'));
    await convertImages({ ...settings, sourceFolder, destinationFolder }, bridge, view);
    expect(events).toEqual(['alert warning Por favor, selecione as pastas de origem e destino.']);
  });

  it('sends one call per passing entry, in listing order, with keys in order', async () => {
    const { bridge, view, events, sent } = fakeBridge(
      entries('b.JPG', 'notas.txt', 'a.png', 'sub', 'c.gif.bak', 'd.Jpeg'),
    );
    await convertImages(settings, bridge, view);
    expect(events).toEqual([
      'loading true',
      'readDir C:\\fotos\\',
      'process C:\\fotos\\/b.JPG',
      'process C:\\fotos\\/a.png',
      'process C:\\fotos\\/d.Jpeg',
      'alert success Imagens processadas com sucesso.',
      'loading false',
    ]);
    expect(Object.keys(sent[0])).toEqual(['width', 'height', 'format', 'inputPath', 'outputPath', 'quality', 'resizeMode']);
    expect(sent[0]).toEqual({
      width: 568,
      height: 792,
      format: 'webp',
      inputPath: 'C:\\fotos\\/b.JPG',
      outputPath: 'D:\\saida',
      quality: 100,
      resizeMode: 'proportional',
    });
  });

  it.each([
    ['none', null, null],
    ['cover', 0, 0],
  ] as const)('mode %s sends width %s and height %s', async (resizeMode, width, height) => {
    const { bridge, view, sent } = fakeBridge(entries('a.png'));
    await convertImages({ ...settings, resizeMode, width: 0, height: 0, format: 'jpg', quality: 0 }, bridge, view);
    expect(sent).toEqual([
      { width, height, format: 'jpg', inputPath: 'C:\\fotos\\/a.png', outputPath: 'D:\\saida', quality: 0, resizeMode },
    ]);
  });

  it('stops at the first refusal and shows its text', async () => {
    const { bridge, view, events } = fakeBridge(entries('a.jpg', 'fotos.png', 'z.webp'), {
      'fotos.png': 'Falha ao abrir a imagem: fotos.png',
    });
    await convertImages(settings, bridge, view);
    expect(events.slice(2)).toEqual([
      'process C:\\fotos\\/a.jpg',
      'process C:\\fotos\\/fotos.png',
      'alert error Falha ao abrir a imagem: fotos.png',
      'loading false',
    ]);
  });

  it('reports a refused listing before any conversion', async () => {
    const { bridge, view, events } = fakeBridge(new Error('path not allowed on the configured scope: C:\\fotos\\'));
    await convertImages(settings, bridge, view);
    expect(events).toEqual([
      'loading true',
      'readDir C:\\fotos\\',
      'alert error path not allowed on the configured scope: C:\\fotos\\',
      'loading false',
    ]);
  });

  it.each([[[]], [entries('leia.txt', 'foto.bmp')]])('succeeds with nothing to convert (%#)', async (list) => {
    const { bridge, view, events } = fakeBridge(list);
    await convertImages(settings, bridge, view);
    expect(bridge.processImage).not.toHaveBeenCalled();
    expect(events.at(-2)).toBe('alert success Imagens processadas com sucesso.');
  });

  it('keeps one call outstanding at a time', async () => {
    let outstanding = 0;
    let most = 0;
    const { bridge, view } = fakeBridge(entries('a.png', 'b.png', 'c.png'));
    bridge.processImage.mockImplementation(async () => {
      most = Math.max(most, ++outstanding);
      await new Promise((r) => setTimeout(r, 1));
      outstanding--;
      return 'ok';
    });
    await convertImages(settings, bridge, view);
    expect(most).toBe(1);
    expect(bridge.processImage).toHaveBeenCalledTimes(3);
  });
});
