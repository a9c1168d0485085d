import { describe, expect, it } from 'vitest';
import { cn } from './cn';

describe('cn', () => {
  it.each([
    ['Spinner label then the busy label', ['text-white text-xs animate-pulse', 'text-zinc-900 font-semibold'], 'text-xs animate-pulse text-zinc-900 font-semibold'],
    ['later class wins, in its own place', ['p-4 text-white', 'p-2'], 'text-white p-2'],
    ['whole group removes its part', ['px-4 py-2', 'p-3'], 'p-3'],
    ['part after group keeps both', ['p-3', 'px-4'], 'p-3 px-4'],
    ['states are separate properties', ['bg-indigo-500 hover:bg-indigo-400', 'bg-rose-400'], 'hover:bg-indigo-400 bg-rose-400'],
    ['narrow-view variant conflicts only with itself', ['max-sm:p-4 p-2', 'max-sm:p-1'], 'p-2 max-sm:p-1'],
    ['repeats stay once, at the last place', ['flex w-full flex'], 'w-full flex'],
    ['empty values are skipped', ['a', false, null, undefined, '', ['b', ['c', false]]], 'a b c'],
    ['nothing at all', [], ''],
  ])('%s', (_name, inputs, expected) => {
    expect(cn(...(inputs as Parameters<typeof cn>))).toBe(expected);
  });
});
