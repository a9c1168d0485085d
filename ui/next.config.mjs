import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The CMake build asks for the export in its own tree; Next.js takes a custom
// export folder as a distDir relative to this one.
const here = path.dirname(fileURLToPath(import.meta.url));
const exportDir = process.env.GLIMBRA_UI_OUT_DIR;

/** @type {import('next').NextConfig} */
const nextConfig = {
  // The pages are packed into the executable and served from a local origin:
  // no server, no image optimiser, nothing fetched at build time.
  output: 'export',
  ...(exportDir ? { distDir: path.relative(here, path.resolve(exportDir)) } : {}),
  images: { unoptimized: true },
  reactStrictMode: false,
  poweredByHeader: false,
  // A fixed id keeps the export the same from build to build.
  generateBuildId: async () => 'glimbra-ui',
  eslint: { ignoreDuringBuilds: true },
};

export default nextConfig;
