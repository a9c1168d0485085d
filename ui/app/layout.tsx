import type { ReactNode } from 'react';
import '@/styles/globals.css';
import { TitleBar } from './TitleBar';

// No title element: the window's title is the packaged one.
export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="pt-br">
      <body className="overflow-hidden bg-zinc-900">
        <TitleBar />
        {children}
      </body>
    </html>
  );
}
