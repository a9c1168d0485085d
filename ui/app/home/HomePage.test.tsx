import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type Answer, type FakeHost, type Message } from '@/test-support/fake-host';
import { HomePage } from './HomePage';

let host: FakeHost | undefined;
afterEach(() => {
  host?.uninstall();
  host = undefined;
  vi.restoreAllMocks();
});

const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const toggle = (name: string) => screen.getByRole('button', { name });

// Answers the folder dialog with the queued paths, lists `listing`, and
// resolves or refuses each conversion through `convert`.
function shell(options: {
  folders?: (string | null | { err: string })[];
  listing?: { name: string }[];
  convert?: (message: Message) => Answer;
}) {
  const folders = [...(options.folders ?? [])];
  return installFakeHost((message) => {
    const module = message.__hostModule;
    if (module === 'Dialog') {
      const next = folders.shift() ?? null;
      return typeof next === 'object' && next !== null ? next : { ok: next };
    }
    if (module === 'Fs') return { ok: (options.listing ?? []).map((e) => ({ path: e.name, ...e })) };
    return options.convert?.(message) ?? { ok: 'Imagem salva' };
  });
}

async function chooseBothFolders() {
  fireEvent.click(screen.getByText('Selecionar Pasta de Origem'));
  await screen.findByText('C:\\fotos');
  fireEvent.click(screen.getByText('Selecionar Pasta de Destino'));
  await screen.findByText('D:\\saida');
}

describe('HomePage', () => {
  it('starts in its initial state', () => {
    render(<HomePage />);
    for (const text of [
      'Escolha a pasta onde estão as imagens que você deseja transformar e a pasta onde gostaria de salvá-las.',
      'Origem',
      'Selecionar Pasta de Origem',
      'Destino',
      'Selecionar Pasta de Destino',
      'Modo de Redimensionamento:',
      'Converter para:',
    ]) {
      expect(screen.getByText(text)).toBeInTheDocument();
    }
    expect(screen.getByRole('img', { name: 'Glimbra Logo' })).toHaveAttribute('src', 'images/logo-glimbra.svg');
    expect(toggle('Proporcional')).toHaveAttribute('aria-pressed', 'true');
    expect(toggle('Cortando')).toHaveAttribute('aria-pressed', 'false');
    expect(toggle('WEBP')).toHaveAttribute('aria-pressed', 'true');
    expect(toggle('WEBP')).toHaveClass('bg-zinc-800', 'text-white');
    expect(toggle('PNG')).toHaveClass('bg-black/10', 'text-white/10');
    expect(field('Largura(px)').value).toBe('568');
    expect(field('Altura(px)').value).toBe('792');
    expect(field('Qualidade(%)').value).toBe('100');
    expect(toggle('Converter imagens')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cleans what is typed in the number fields', () => {
    render(<HomePage />);
    fireEvent.change(field('Largura(px)'), { target: { value: '5a6b8x' } });
    expect(field('Largura(px)').value).toBe('568');
    fireEvent.change(field('Altura(px)'), { target: { value: '' } });
    expect(field('Altura(px)').value).toBe('0');
    fireEvent.change(field('Altura(px)'), { target: { value: '05' } });
    expect(field('Altura(px)').value).toBe('5');
    fireEvent.change(field('Qualidade(%)'), { target: { value: '150' } });
    expect(field('Qualidade(%)').value).toBe('100');
  });

  it('hides the size row for "Nenhum" and keeps its values', () => {
    render(<HomePage />);
    fireEvent.change(field('Largura(px)'), { target: { value: '300' } });
    fireEvent.click(toggle('Nenhum'));
    expect(screen.queryByRole('textbox', { name: 'Largura(px)' })).toBeNull();
    expect(field('Qualidade(%)')).toBeInTheDocument();
    fireEvent.click(toggle('Cortando'));
    expect(field('Largura(px)').value).toBe('300');
    expect(field('Altura(px)').value).toBe('792');
  });

  it('shows a chosen folder, keeps it on cancel, and only logs a failing dialog', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    host = shell({ folders: ['C:\\fotos', null, { err: 'dialog broke' }] });
    render(<HomePage />);
    fireEvent.click(screen.getByText('Selecionar Pasta de Origem'));
    await screen.findByText('C:\\fotos');
    fireEvent.click(screen.getByText('C:\\fotos'));
    await waitFor(() => expect(host!.messages).toHaveLength(2));
    fireEvent.click(screen.getByText('C:\\fotos'));
    await waitFor(() => expect(logged).toHaveBeenCalledWith('Erro ao selecionar a pasta:', 'dialog broke'));
    expect(screen.getByText('C:\\fotos')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('warns when a folder is missing, without calling the shell', () => {
    host = shell({});
    render(<HomePage />);
    fireEvent.click(toggle('Converter imagens'));
    expect(screen.getByRole('alert')).toHaveTextContent('Por favor, selecione as pastas de origem e destino.');
    expect(host.messages).toEqual([]);
    expect(toggle('Converter imagens')).toBeInTheDocument();
  });

  it('runs with the settings of the click, busy until the end, then shows success', async () => {
    const pending: (() => void)[] = [];
    host = shell({
      folders: ['C:\\fotos', 'D:\\saida'],
      listing: [{ name: 'a.jpg' }, { name: 'leia.txt' }, { name: 'b.PNG' }],
      convert: (message) => {
        pending.push(() => (window as unknown as Record<string, (v: unknown) => void>)[`_${message.callback}`]('ok'));
        return 'pending';
      },
    });
    render(<HomePage />);
    await chooseBothFolders();
    fireEvent.click(toggle('JPG'));
    fireEvent.click(toggle('Converter imagens'));
    await screen.findByText('Aguarde...');
    expect(screen.queryByRole('button', { name: 'Converter imagens' })).toBeNull();
    // A change during the run applies to the next run only.
    fireEvent.click(toggle('PNG'));
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending.shift()!());
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending.shift()!());
    expect(await screen.findByRole('alert')).toHaveTextContent('Imagens processadas com sucesso.');
    expect(toggle('Converter imagens')).toBeInTheDocument();

    const sent = host.requests();
    expect(sent.map((m) => JSON.stringify({ ...m, callback: 0, error: 0 }))).toEqual([
      '{"cmd":"process_image","callback":0,"error":0,"width":568,"height":792,"format":"jpg","inputPath":"C:\\\\fotos/a.jpg","outputPath":"D:\\\\saida","quality":100,"resizeMode":"proportional"}',
      '{"cmd":"process_image","callback":0,"error":0,"width":568,"height":792,"format":"jpg","inputPath":"C:\\\\fotos/b.PNG","outputPath":"D:\\\\saida","quality":100,"resizeMode":"proportional"}',
    ]);
    expect(host.requests('Fs')).toEqual([{ cmd: 'readDir', path: 'C:\\fotos', options: { recursive: false } }]);
  });

  it('shows the refusal text as an error and is ready again', async () => {
    host = shell({
      folders: ['C:\\fotos', 'D:\\saida'],
      listing: [{ name: 'a.jpg' }, { name: 'b.jpg' }],
      convert: () => ({ err: 'Falha ao abrir a imagem: a.jpg' }),
    });
    render(<HomePage />);
    await chooseBothFolders();
    fireEvent.click(toggle('Converter imagens'));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Falha ao abrir a imagem: a.jpg');
    expect(alert).toHaveClass('bg-rose-400');
    expect(host.requests()).toHaveLength(1);
    expect(toggle('Converter imagens')).toBeInTheDocument();
  });

  it('replaces a shown alert at once and hides it 4000 ms after the first one appeared', async () => {
    vi.useFakeTimers();
    try {
      host = shell({ folders: ['C:\\fotos', 'D:\\saida'], listing: [] });
      render(<HomePage />);
      fireEvent.click(toggle('Converter imagens'));
      expect(screen.getByRole('alert')).toHaveTextContent('Por favor, selecione');
      await act(async () => vi.advanceTimersByTime(1000));
      fireEvent.click(screen.getByText('Selecionar Pasta de Origem'));
      await act(async () => vi.advanceTimersByTime(1000));
      fireEvent.click(screen.getByText('Selecionar Pasta de Destino'));
      await act(async () => vi.advanceTimersByTime(1000));
      fireEvent.click(toggle('Converter imagens'));
      await act(async () => vi.advanceTimersByTime(10));
      expect(screen.getByRole('alert')).toHaveTextContent('Imagens processadas com sucesso.');
      await act(async () => vi.advanceTimersByTime(985));
      expect(screen.getByRole('alert')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(10));
      expect(screen.queryByRole('alert')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
