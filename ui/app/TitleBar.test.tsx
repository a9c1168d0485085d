import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '@/test-support/fake-host';

let host: FakeHost | undefined;
afterEach(() => {
  host?.uninstall();
  host = undefined;
  vi.restoreAllMocks();
  vi.doUnmock('@/lib/host/window');
  vi.resetModules();
});

describe('TitleBar', () => {
  it('draws nothing on the server, then the bar once the window module has loaded', async () => {
    const { renderToString } = await import('react-dom/server');
    const { TitleBar } = await import('./TitleBar');
    expect(renderToString(<TitleBar />)).toBe('');

    const { container } = render(<TitleBar />);
    const bar = await waitFor(() => {
      const found = container.querySelector('[data-host-drag-region]');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(bar).toHaveClass('h-9', 'w-full', 'bg-black/20', 'justify-between', 'px-4');
    expect(screen.getByRole('link')).toHaveAttribute('href', '/profile');
    expect(screen.getByRole('link').querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
  });

  it.each([
    ['bg-rose-500', 'close'],
    ['bg-amber-400', 'minimize'],
  ])('the %s dot asks the shell to %s the main window', async (dotClass, type) => {
    host = installFakeHost(() => ({ err: 'refused' }));
    const { TitleBar } = await import('./TitleBar');
    const { container } = render(<TitleBar />);
    const dot = await waitFor(() => {
      const found = container.querySelector(`.${dotClass}`);
      if (!found) throw new Error('bar not drawn yet');
      return found as HTMLElement;
    });
    expect(dot.tagName).toBe('DIV');
    fireEvent.click(dot);
    expect(host.requests('Window')).toEqual([{ cmd: 'manage', data: { label: 'main', cmd: { type } } }]);
    // A refusal changes nothing: the bar stays.
    await new Promise((r) => setTimeout(r, 5));
    expect(container.querySelector('[data-host-drag-region]')).not.toBeNull();
  });

  it('logs a Portuguese error with the cause and stays undrawn when the module fails to load', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.doMock('@/lib/host/window', () => {
      throw new Error('chunk failed');
    });
    const { TitleBar } = await import('./TitleBar');
    const { container } = render(<TitleBar />);
    await waitFor(() => expect(logged).toHaveBeenCalled());
    expect(logged.mock.calls[0][0]).toBe('Falha ao carregar a interface de programação do shell:');
    expect(logged.mock.calls[0][1]).toBeInstanceOf(Error);
    expect(container.innerHTML).toBe('');
  });
});
