/** @type {import('tailwindcss').Config} */
module.exports = {
  // Tailwind's own preflight, palette and scale are the look of the pages;
  // nothing is overridden here.
  content: [
    './app/**/*.{ts,tsx}',
    './components/**/*.{ts,tsx}',
    './lib/**/*.{ts,tsx}',
    '!./**/*.test.{ts,tsx}',
  ],
  theme: { extend: {} },
  plugins: [],
};
