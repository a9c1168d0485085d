import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { createElement, type AnchorHTMLAttributes } from 'react';
import { afterEach, vi } from 'vitest';

// Outside the app router, next/link has no router to prefetch with; a plain
// anchor keeps what the tests look at (the element and its target).
vi.mock('next/link', () => ({
  default: ({ href, prefetch: _prefetch, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & { prefetch?: boolean }) =>
    createElement('a', { href, ...props }),
}));

afterEach(() => cleanup());
