import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { LoadingButton } from './LoadingButton';
import { Spinner } from './Spinner';

describe('Spinner', () => {
  it('shows the ring and "Carregando..." without inputs', () => {
    const { container } = render(<Spinner />);
    expect(screen.getByText('Carregando...')).toHaveClass('text-white', 'text-xs', 'animate-pulse');
    const ring = container.querySelector('.animate-spin');
    expect(ring).toHaveClass('h-3', 'w-3', 'border-2', 'border-zinc-900', 'border-t-transparent', 'rounded-full');
  });

  it('merges extra classes after its own', () => {
    const { container } = render(<Spinner className="gap-2" labelClass="text-zinc-900" classSpin="border-white" />);
    expect(container.firstElementChild).toHaveClass('gap-2');
    expect(container.firstElementChild).not.toHaveClass('gap-4');
    expect(screen.getByText('Carregando...')).not.toHaveClass('text-white');
    expect(container.querySelector('.animate-spin')).not.toHaveClass('border-zinc-900');
  });
});

describe('LoadingButton', () => {
  it('idle: a button with the caption that calls onClick, caller classes last', () => {
    const onClick = vi.fn();
    render(<LoadingButton label="Converter imagens" onClick={onClick} className="bg-rose-500" />);
    const button = screen.getByRole('button', { name: 'Converter imagens' });
    expect(button).toHaveClass('bg-rose-500', 'hover:bg-indigo-400', 'p-4', 'font-semibold');
    expect(button).not.toHaveClass('bg-indigo-500');
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('busy: the amber bar with "Aguarde...", no button, presses and classes ignored', () => {
    const onClick = vi.fn();
    const { container } = render(
      <LoadingButton label="Converter imagens" onClick={onClick} className="bg-rose-500" isLoading />,
    );
    expect(screen.queryByRole('button')).toBeNull();
    const label = screen.getByText('Aguarde...');
    expect(label).toHaveClass('text-zinc-900', 'font-semibold', 'animate-pulse');
    expect(label).not.toHaveClass('text-white');
    const bar = container.firstElementChild as HTMLElement;
    expect(bar).toHaveClass('bg-amber-400', 'p-4', 'rounded-md', 'justify-center', 'gap-4');
    expect(bar).not.toHaveClass('bg-rose-500');
    expect(bar.tabIndex).toBe(-1);
    fireEvent.click(bar);
    fireEvent.click(label);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('follows isLoading on every render', () => {
    const { rerender } = render(<LoadingButton label="Go" />);
    rerender(<LoadingButton label="Go" isLoading />);
    expect(screen.getByText('Aguarde...')).toBeInTheDocument();
    rerender(<LoadingButton label="Go" isLoading={false} />);
    expect(screen.getByRole('button', { name: 'Go' })).toBeInTheDocument();
  });
});
