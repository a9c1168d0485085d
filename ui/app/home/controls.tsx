// The converter page's form controls (folder picker, number field, toggle)
// and the section label and divider that lay them out; no other page uses them.
import { useId, type ChangeEvent, type ReactNode } from 'react';
import { cn } from '@/lib/cn';
import { cleanNumber } from './convert';

export function SectionLabel({ children, id }: { children: ReactNode; id?: string }) {
  return (
    <h4 id={id} className="m-0 cursor-default text-xs font-normal text-zinc-500">
      {children}
    </h4>
  );
}

export interface FolderPickerCardProps {
  label: string;
  placeholder: string;
  onClick: () => void;
}

// Answers the mouse only: it is not a focusable control.
export function FolderPickerCard({ label, placeholder, onClick }: FolderPickerCardProps) {
  return (
    <div
      onClick={onClick}
      className="cursor-pointer rounded-lg border border-solid border-zinc-800 p-4 text-xs text-zinc-100 opacity-80 transition-all duration-200 hover:border-zinc-700 hover:opacity-100"
    >
      <div className="grid grid-cols-1 gap-1">
        <SectionLabel>{label}</SectionLabel>
        <p className="text-xs text-zinc-200">{placeholder}</p>
      </div>
    </div>
  );
}

export interface NumberFieldProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  className?: string;
}

export function NumberField({ label, value, onChange, min = 0, max, className }: NumberFieldProps) {
  const labelId = useId();
  const handleChange = (event: ChangeEvent<HTMLInputElement>) => onChange(cleanNumber(event.target.value, min, max));
  return (
    <div className="grid w-full grid-cols-1 gap-1.5">
      <SectionLabel id={labelId}>{label}</SectionLabel>
      <input
        type="text"
        aria-labelledby={labelId}
        value={String(value)}
        onChange={handleChange}
        className={cn(
          'rounded-md border-none bg-zinc-950/20 p-3 text-xs text-zinc-400 outline outline-1 outline-offset-2 outline-transparent transition-all duration-300 focus:outline-zinc-700',
          className,
        )}
      />
    </div>
  );
}

export function Divider() {
  return <div className="my-5 h-px w-full bg-zinc-800" />;
}

export interface ToggleProps {
  label: string;
  selected: boolean;
  onClick: () => void;
  className?: string;
}

export function Toggle({ label, selected, onClick, className }: ToggleProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={selected}
      className={cn(
        'rounded-md border-none bg-black/10 p-3 text-xs text-white/10 transition-all duration-300',
        selected && 'bg-zinc-800 text-white',
        className,
      )}
    >
      {label}
    </button>
  );
}
