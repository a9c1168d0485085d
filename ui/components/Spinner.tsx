import { cn } from '@/lib/cn';
import { strings } from '@/lib/strings';

export interface SpinnerProps {
  label?: string;
  className?: string;
  labelClass?: string;
  classSpin?: string;
}

export function Spinner({ label = strings.spinnerDefault, className, labelClass, classSpin }: SpinnerProps) {
  return (
    <div className={cn('flex w-full items-center gap-4', className)}>
      <div
        className={cn('h-3 w-3 animate-spin rounded-full border-2 border-zinc-900 border-t-transparent', classSpin)}
      />
      <p className={cn('animate-pulse text-xs text-white', labelClass)}>{label}</p>
    </div>
  );
}
