import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ProfilePage } from './ProfilePage';

describe('ProfilePage', () => {
  it('shows the logo, the version badge, the description and the way back', () => {
    const { container } = render(<ProfilePage />);
    expect(container.firstElementChild).toHaveClass('grid', 'p-8', 'animate__fadeIn');
    const logo = screen.getByRole('img', { name: 'Glimbra Logo' });
    expect(logo).toHaveAttribute('src', 'images/logo-glimbra.svg');
    expect(logo).toHaveAttribute('width', '110');
    expect(logo).toHaveAttribute('loading', 'lazy');
    expect(logo).toHaveClass('mb-4', 'mx-auto', 'block');
    expect(logo.style.color).toBe('transparent');
    expect(screen.getByText('v1.0.0')).toHaveClass('bg-zinc-800', 'text-zinc-500', 'w-fit', 'my-8', 'rounded-lg');
    expect(
      screen.getByText(
        'O Glimbra foi criado pensando em você, que precisa gerenciar suas imagens de forma rápida e eficiente. Seja para redimensionar imagens para sites, blogs, criar conteúdo visual ou liberar espaço no seu dispositivo.',
      ),
    ).toHaveClass('text-center');
    const back = screen.getByRole('link', { name: 'Voltar' });
    expect(back).toHaveAttribute('href', '/home');
    expect(back).toHaveClass('w-full', 'border-zinc-700', 'hover:border-zinc-600', 'text-zinc-600', 'mt-4');
  });
});
