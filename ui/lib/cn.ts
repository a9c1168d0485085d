import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// Joins class values and lets a later class replace an earlier one that sets
// the same property, so a caller's classes (passed last) win.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
