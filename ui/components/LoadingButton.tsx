import type { MouseEventHandler } from 'react';
import { cn } from '@/lib/cn';
import { Spinner } from './Spinner';
import { strings } from '@/lib/strings';

export interface LoadingButtonProps {
  label: string;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  isLoading?: boolean;
  className?: string;
}

// Both states are 48 px high (16 px padding around a 16 px line), so the swap
// moves nothing around it. The busy bar is no button: it takes no focus and
// no press, and the caller's classes stay on the idle button.
export function LoadingButton({ label, onClick, isLoading = false, className }: LoadingButtonProps) {
  if (isLoading) {
    return (
      <Spinner
        label={strings.busy}
        className="w-full items-center justify-center gap-4 rounded-md bg-amber-400 p-4 text-center text-xs transition-all duration-300"
        labelClass="font-semibold text-zinc-900"
      />
    );
  }
  return (
    <button
      type="button"
      onClick={onClick}
      className={cn(
        'flex w-full items-center justify-center rounded-md bg-indigo-500 p-4 text-center text-xs font-semibold text-white transition-all duration-300 hover:bg-indigo-400',
        className,
      )}
    >
      {label}
    </button>
  );
}
