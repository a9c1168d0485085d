import Image from 'next/image';
import { cn } from '@/lib/cn';
import { strings } from '@/lib/strings';

// The source is relative to the page's address, which resolves to the same
// asset from /home and /profile. The alternative text is drawn transparent so
// it never shows while the picture is missing.
export function Logo({ className }: { className?: string }) {
  return (
    <Image
      src="images/logo-glimbra.svg"
      alt={strings.logoAlt}
      width={110}
      height={40}
      unoptimized
      className={cn('mx-auto block', className)}
    />
  );
}
