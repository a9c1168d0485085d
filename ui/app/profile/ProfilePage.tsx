import Link from 'next/link';
import { Logo } from '@/components/Logo';
import { strings } from '@/lib/strings';

export function ProfilePage() {
  return (
    <div className="animate__animated animate__fadeIn grid grid-cols-1 items-start p-8">
      <Logo className="mb-4" />
      <p className="mx-auto my-8 w-fit rounded-lg bg-zinc-800 px-2 py-1.5 text-xs text-zinc-500">
        {strings.profile.version}
      </p>
      <p className="text-center text-xs text-zinc-500">{strings.profile.description}</p>
      <Link
        href="/home"
        className="mt-4 flex w-full items-center justify-center rounded-md border border-solid border-zinc-700 p-4 text-xs text-zinc-600 transition-all duration-300 hover:border-zinc-600"
      >
        {strings.profile.back}
      </Link>
    </div>
  );
}
