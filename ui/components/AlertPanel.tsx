'use client';

import { useEffect, useRef, type ComponentType, type SVGProps } from 'react';
import { cn } from '@/lib/cn';
import {
  ChainIcon,
  CheckCircleIcon,
  CrossCircleIcon,
  ExclamationTriangleIcon,
  InfoCircleIcon,
  MegaphoneIcon,
} from './icons';

export const ALERT_HIDE_MS = 4000;

const looks: Record<string, { background: string; Icon: ComponentType<SVGProps<SVGSVGElement>> }> = {
  success: { background: 'bg-emerald-400', Icon: CheckCircleIcon },
  error: { background: 'bg-rose-400', Icon: CrossCircleIcon },
  warning: { background: 'bg-amber-300', Icon: ExclamationTriangleIcon },
  link: { background: 'bg-indigo-300', Icon: ChainIcon },
  info: { background: 'bg-blue-300', Icon: InfoCircleIcon },
};
const fallbackLook = { background: 'bg-slate-100', Icon: MegaphoneIcon };

export interface AlertPanelProps {
  type?: string;
  message?: string;
  autoHide?: boolean;
  handleClose?: () => void;
  className?: string;
}

function doNothing() {}

export function AlertPanel({ type, message, autoHide = true, handleClose = doNothing, className = '' }: AlertPanelProps) {
  // One timer for the life of the panel, started when it is first shown and
  // calling the handleClose it had then. A new message while shown neither
  // restarts it nor cancels it; neither does removing the panel.
  const started = useRef(false);
  const firstAutoHide = useRef(autoHide);
  const firstHandleClose = useRef(handleClose);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (firstAutoHide.current) {
      const close = firstHandleClose.current;
      setTimeout(() => close(), ALERT_HIDE_MS);
    }
  }, []);

  const look = (type !== undefined && Object.hasOwn(looks, type) ? looks[type] : undefined) ?? fallbackLook;
  const { Icon } = look;
  return (
    <div
      role="alert"
      className={cn(
        'animate__animated animate__fadeIn fixed bottom-0 right-0 grid w-full grid-cols-[40px_1fr] items-start rounded-b-[15px] px-10 py-3 text-slate-900/70 shadow-lg max-sm:p-4 max-sm:text-sm',
        look.background,
        className,
      )}
    >
      <Icon className="mt-0 h-6 w-6" />
      <p className="text-center text-sm font-medium">{message}</p>
    </div>
  );
}
