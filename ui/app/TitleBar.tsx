'use client';

import Link from 'next/link';
import { useEffect, useState } from 'react';
import { ThreeDotsIcon } from '@/components/icons';
import type { HostWindow } from '@/lib/host/window';
import { strings } from '@/lib/strings';

const dot = 'h-2.5 w-2.5 cursor-pointer rounded-full opacity-70 transition-all duration-300 hover:opacity-100';

// Drawn only once the window module has loaded, so the pre-rendered documents
// hold no bar. The shell's own script turns presses on the bar itself (not on
// its children) into window drags.
export function TitleBar() {
  const [mounted, setMounted] = useState(false);
  const [appWindow, setAppWindow] = useState<HostWindow | null>(null);

  useEffect(() => {
    setMounted(true);
    import('@/lib/host/window')
      .then(({ getCurrentWindow }) => setAppWindow(getCurrentWindow()))
      .catch((error: unknown) => console.error(strings.titleBarLoadFailed, error));
  }, []);

  if (!mounted || !appWindow) return null;

  // The shell answers window requests, but a refusal changes nothing here.
  const ignore = () => {};
  return (
    <div data-host-drag-region="" className="flex h-9 w-full items-center justify-between bg-black/20 px-4">
      <div className="grid grid-cols-2 items-center gap-2">
        <div className={`${dot} bg-rose-500`} onClick={() => appWindow.close().catch(ignore)} />
        <div className={`${dot} bg-amber-400`} onClick={() => appWindow.minimize().catch(ignore)} />
      </div>
      <Link href="/profile" className="text-white/30 transition-all duration-300 hover:text-white">
        <ThreeDotsIcon className="h-7 w-7" />
      </Link>
    </div>
  );
}
