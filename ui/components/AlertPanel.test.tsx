import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AlertPanel } from './AlertPanel';

describe('AlertPanel look by type', () => {
  // The icon's first path tells the shapes apart; the background by class.
  const iconOf = (type: string) => {
    const { container, unmount } = render(<AlertPanel type={type} message="m" autoHide={false} />);
    const d = container.querySelector('svg')?.innerHTML ?? '';
    unmount();
    return d;
  };

  it.each([
    ['success', 'bg-emerald-400'],
    ['error', 'bg-rose-400'],
    ['warning', 'bg-amber-300'],
    ['link', 'bg-indigo-300'],
    ['info', 'bg-blue-300'],
    ['Success', 'bg-slate-100'],
    ['', 'bg-slate-100'],
    [undefined, 'bg-slate-100'],
    ['toString', 'bg-slate-100'],
  ])('type %j has %s', (type, background) => {
    render(<AlertPanel type={type} message="Olá" autoHide={false} />);
    const panel = screen.getByRole('alert');
    expect(panel).toHaveClass(background, 'fixed', 'bottom-0', 'right-0', 'w-full', 'shadow-lg', 'text-slate-900/70');
    expect(panel.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
    expect(panel.querySelector('svg')).toHaveAttribute('fill', 'currentColor');
  });

  it('draws six different icons, the megaphone for unknown types', () => {
    const icons = ['success', 'error', 'warning', 'link', 'info', 'other'].map(iconOf);
    expect(new Set(icons).size).toBe(6);
    expect(iconOf('Error')).toBe(iconOf('other'));
  });

  it('shows an empty message as an empty paragraph beside the icon', () => {
    render(<AlertPanel type="success" message="" autoHide={false} />);
    const panel = screen.getByRole('alert');
    expect(panel.querySelector('svg')).not.toBeNull();
    expect(panel.querySelector('p')).toHaveTextContent('');
  });

  it('merges the caller classes last', () => {
    render(<AlertPanel type="success" message="m" autoHide={false} className="bg-black" />);
    expect(screen.getByRole('alert')).toHaveClass('bg-black');
    expect(screen.getByRole('alert')).not.toHaveClass('bg-emerald-400');
  });
});

describe('AlertPanel timer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('calls handleClose once, 4000 ms after first shown', () => {
    const close = vi.fn();
    render(<AlertPanel type="success" message="m" handleClose={close} />);
    act(() => vi.advanceTimersByTime(3999));
    expect(close).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(close).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(20000));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('is not restarted by a new message, and calls the first handleClose', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<AlertPanel type="success" message="one" handleClose={first} />);
    act(() => vi.advanceTimersByTime(3000));
    rerender(<AlertPanel type="error" message="two" handleClose={second} />);
    expect(screen.getByText('two')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
  });

  it('is not cancelled when the panel is removed first', () => {
    const close = vi.fn();
    const { unmount } = render(<AlertPanel type="info" message="m" handleClose={close} />);
    act(() => vi.advanceTimersByTime(1000));
    unmount();
    act(() => vi.advanceTimersByTime(3000));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('starts no timer when autoHide is off at first show', () => {
    const close = vi.fn();
    const { rerender } = render(<AlertPanel type="info" message="m" autoHide={false} handleClose={close} />);
    rerender(<AlertPanel type="info" message="m" autoHide handleClose={close} />);
    act(() => vi.advanceTimersByTime(60000));
    expect(close).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toBeInTheDocument();
  });

  it('does not remove itself: its owner does', () => {
    render(<AlertPanel type="info" message="still here" />);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByText('still here')).toBeInTheDocument();
  });
});
